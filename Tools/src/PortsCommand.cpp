/*
 * Prints one line for each serial port found, then at most one hint on standard error about a port
 * the user cannot open; finding no ports still counts as success.
 */
#include <cstdio>
#include <string>

#include "Command.h"
#include "Output.h"
#include "PortAccess.h"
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
    if (!port.refusal.empty()) line += "  (you cannot open it: " + port.refusal + ")";
    Print(line + "\n");
  }
  for (const SerialPortInfo& port : ports) {
    if (port.refusal.empty()) continue;
    // Said once: the ports a user cannot open usually share the reason.
    const std::string hint = OpenFailureHint(port.devicePath, port.refusal);
    // The first refused port decides: without a hint for it, later ones are not tried.
    if (hint.empty()) break;
    FlushOutput();
    // True when the hint already starts with the device path, which is then not put in front
    // again.
    const bool named = hint.rfind(port.devicePath, 0) == 0;
    std::fprintf(stderr, "rovikctl: %s%s\n", named ? "" : (port.devicePath + ": ").c_str(),
                 hint.c_str());
    break;
  }
  return kExitSuccess;
}

}  // namespace Rovikctl
