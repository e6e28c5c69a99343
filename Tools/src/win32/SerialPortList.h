// The device-setup API's entries for COM port devices, which `ports` and
// `check` describe a port with.
#pragma once

#include <map>
#include <string>

#include "ports/SerialPortList.h"

namespace Rovikctl {

struct ComPortDevice {
  SerialPortInfo info;      // the port name, friendly name and USB identity
  std::string service;      // the driver's service, e.g. FTDIBUS
  int latencyTimerMs = -1;  // FTDI's driver keeps it among the device's settings; -1 when absent
};

// "0403:6001" from a USB hardware identity such as USB\VID_0403&PID_6001&REV_0600
// (FTDIBUS\COMPORT&VID_0403&PID_6001 under FTDI's own driver); empty when it has none.
std::string UsbIdentity(const std::string& hardwareId);

// The present port devices, by their PortName (COM3).
std::map<std::string, ComPortDevice> ComPortDevices();

}  // namespace Rovikctl
