// Windows has no pseudo-terminal on which a simulated controller could pose as
// a COM port; a virtual COM port would need a kernel driver.
#include "RcmSim/LocalSimulator.h"

namespace RcmSim {

std::string LocalSimulatorMissing() {
  return "Windows has no pseudo-terminal on which to start the simulated robot control module";
}

std::unique_ptr<LocalSimulator> StartLocalSimulator() { return nullptr; }

}  // namespace RcmSim
