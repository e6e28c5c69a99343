#include <cstdio>

#include "Command.h"
#include "SerialPortList.h"

namespace Rovikctl {

int RunPorts(const CommandContext&) {
  const std::vector<SerialPortInfo> ports = ListSerialPorts();
  if (ports.empty()) {
    std::fprintf(stderr, "rovikctl: no serial ports found\n");
    return kExitSuccess;
  }
  for (const SerialPortInfo& port : ports) {
    std::printf("%s", port.devicePath.c_str());
    if (!port.usbId.empty()) std::printf("  usb %s", port.usbId.c_str());
    if (!port.product.empty()) std::printf("  %s", port.product.c_str());
    std::printf("\n");
  }
  return kExitSuccess;
}

}  // namespace Rovikctl
