#include <cstdio>
#include <string>

#include "Command.h"
#include "Output.h"
#include "SerialPortList.h"

namespace Rovikctl {

int RunPorts(const CommandContext&) {
  const std::vector<SerialPortInfo> ports = ListSerialPorts();
  if (ports.empty()) {
    std::fprintf(stderr, "rovikctl: no serial ports found\n");
    return kExitSuccess;
  }
  for (const SerialPortInfo& port : ports) {
    std::string line = port.devicePath;
    if (!port.usbId.empty()) line += "  usb " + port.usbId;
    if (!port.product.empty()) line += "  " + port.product;
    Print(line + "\n");
  }
  return kExitSuccess;
}

}  // namespace Rovikctl
