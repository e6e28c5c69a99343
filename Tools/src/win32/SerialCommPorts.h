// The device-setup API's entries for COM port devices, which `ports` and
// `check` describe a port with.
#pragma once

#include <map>
#include <string>

#include "SerialPortList.h"

namespace Rovikctl {

struct ComPortDevice {
  SerialPortInfo info;      // the port name, friendly name and USB identity
  std::string service;      // the driver's service, e.g. FTDIBUS
  int latencyTimerMs = -1;  // FTDI's driver keeps it among the device's settings; -1 when absent
};

// The present port devices, by their PortName (COM3).
std::map<std::string, ComPortDevice> ComPortDevices();

}  // namespace Rovikctl
