// The serial ports as the kernel's tty class in sysfs shows them.
#pragma once

#include <string>
#include <vector>

#include "RovikDrive/Ports.h"

namespace RovikSerialWrapper {

// Reads a tty class directory laid out as /sys/class/tty is; device paths are
// `deviceDirectory` plus the entry's name. ListSerialPorts is this on the real ones.
std::vector<SerialPortInfo> ListSerialPortsIn(const std::string& ttyClassDirectory,
                                              const std::string& deviceDirectory = "/dev/");

}  // namespace RovikSerialWrapper
