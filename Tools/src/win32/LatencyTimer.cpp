// USB serial drivers on Windows keep the timer in the port's advanced settings.
#include "ports/LatencyTimer.h"

namespace Rovikctl {

std::string LatencyTimerHint(const std::string& port) {
  return "lower it to 1 ms in Device Manager: " + port +
         ", Properties, Port Settings, Advanced, Latency Timer";
}

}  // namespace Rovikctl
