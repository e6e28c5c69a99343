// The serial ports present on this machine, so a user can find the robot's.
#pragma once

#include <string>
#include <vector>

namespace Rovikctl {

struct SerialPortInfo {
  std::string devicePath;  // what to give --port, e.g. /dev/ttyUSB0 or COM3
  std::string usbId;       // vendor:product in hexadecimal for a USB adapter, else empty
  // The USB adapter's product string on Linux, the device's friendly name on
  // Windows, when there is one.
  std::string product;
  // Why this user cannot open it ("Permission denied"), where the system
  // tells without opening it; empty when it can.
  std::string refusal;
};

// Ports with hardware behind them, in natural name order (ttyS2 before ttyS10, COM2 before COM10).
std::vector<SerialPortInfo> ListSerialPorts();

}  // namespace Rovikctl
