// The serial ports present on this machine, so a user can find the robot's.
#pragma once

#include <string>
#include <vector>

namespace Rovikctl {

struct SerialPortInfo {
  std::string devicePath;  // what to give --port, e.g. /dev/ttyUSB0
  std::string usbId;       // vendor:product in hexadecimal for a USB adapter, else empty
  std::string product;     // the USB adapter's product string, when it has one
};

// Ports with hardware behind them, in natural name order (ttyS2 before ttyS10).
std::vector<SerialPortInfo> ListSerialPorts();

}  // namespace Rovikctl
