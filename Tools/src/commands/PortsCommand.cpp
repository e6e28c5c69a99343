// `rovikctl ports`: the serial ports with hardware behind them, and what keeps
// this user from the ones it cannot open.
#include <cstdio>
#include <string>
#include <vector>

#include "RovikDrive/Ports.h"
#include "cli/Command.h"
#include "cli/Output.h"

namespace Rovikctl {

namespace {

using RovikSerialWrapper::SerialPortInfo;

// Goes over the ports twice: first the list on standard output, then at most one hint on standard
// error. Finding no port is still a success, with standard output left empty for scripts.
int RunPorts(const CommandContext&) {
  const std::vector<SerialPortInfo> ports = RovikSerialWrapper::ListSerialPorts();
  if (ports.empty()) {
    std::fprintf(stderr, "rovikctl: no serial ports found\n");
    return kExitSuccess;
  }
  for (const SerialPortInfo& port : ports) {
    std::string line = port.devicePath;
    // An absent field is left out with its two spaces, so a built-in port may show its path alone.
    if (!port.usbId.empty()) line += "  usb " + port.usbId;
    if (!port.product.empty()) line += "  " + port.product;
    if (!port.refusal.empty()) line += "  (you cannot open it: " + port.refusal + ")";
    Print(line + "\n");
  }
  for (const SerialPortInfo& port : ports) {
    if (port.refusal.empty()) continue;
    // Said once: the ports a user cannot open usually share the reason.
    const std::string hint = RovikSerialWrapper::OpenFailureHint(port.devicePath, port.refusal);
    // The first refused port decides: without a hint for it, later ones are not tried.
    if (hint.empty()) break;
    FlushOutput();
    // Tests whether the hint already begins with the device path, so that the path is not printed
    // twice.
    const bool named = hint.rfind(port.devicePath, 0) == 0;
    // The joined string is a temporary that lives until fprintf returns, which is long enough for
    // its c_str().
    std::fprintf(stderr, "rovikctl: %s%s\n", named ? "" : (port.devicePath + ": ").c_str(),
                 hint.c_str());
    break;
  }
  return kExitSuccess;
}

}  // namespace

Command PortsCommand() {
  Command command;
  command.name = "ports";
  command.synopsis = "ports";
  command.summary = "list this machine's serial ports, to find the robot's";
  command.description =
      "Lists the serial ports that have hardware behind them, one a line: the\n"
      "device to give --port, then for a USB adapter \"usb VENDOR:PRODUCT\" and its\n"
      "product string, the fields two spaces apart. On Linux, built-in ports the\n"
      "kernel reserves without a UART are left out; on Windows the list is the COM\n"
      "ports in the registry's SERIALCOMM key, in number order, each with the\n"
      "device's friendly name where Windows has one. On Linux a port this user\n"
      "cannot open is marked \"(you cannot open it: REASON)\", and standard error\n"
      "says what to do about it. --port and --trace do not apply.\n";
  command.printsResult = true;
  command.run = RunPorts;
  return command;
}

}  // namespace Rovikctl
