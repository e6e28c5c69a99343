// The serial ports as the kernel's tty class in sysfs shows them.
#pragma once

#include <string>
#include <vector>

#include "ports/SerialPortList.h"

namespace Rovikctl {

// Reads a tty class directory laid out as /sys/class/tty is; device paths are
// `deviceDirectory` plus the entry's name.
std::vector<SerialPortInfo> ListSerialPortsIn(const std::string& ttyClassDirectory,
                                              const std::string& deviceDirectory = "/dev/");

}  // namespace Rovikctl
