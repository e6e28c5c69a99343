// Windows opens a COM port for one program at a time and says no more about
// who has it. The driver's reasons are the system's messages (FormatMessage),
// in the system's language; the common ones are recognised in English and
// left alone otherwise.
#include "RovikDrive/Ports.h"

namespace RovikSerialWrapper {

// The COM name is the device; the driver only spells it \\.\COMn to open it.
std::string DeviceForPort(const std::string& port) { return port; }

// The open itself refuses a port that another program has.
std::vector<PortHolder> PortHolders(const std::string&) { return {}; }

std::vector<PortHolder> PortFarEnds(const std::string&) { return {}; }

std::string OpenFailureHint(const std::string&, const std::string& reason) {
  if (reason == "Access is denied") return "another program has it open; close that program first";
  if (reason == "The system cannot find the file specified") {
    return "there is no such COM port: 'rovikctl ports' lists them; is the adapter plugged in?";
  }
  return "";
}

// USB serial drivers on Windows keep the timer in the port's advanced settings.
std::string LatencyTimerHint(const std::string& port) {
  return "lower it to 1 ms in Device Manager: " + port +
         ", Properties, Port Settings, Advanced, Latency Timer";
}

}  // namespace RovikSerialWrapper
