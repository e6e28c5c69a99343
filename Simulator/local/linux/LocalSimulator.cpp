// The simulated controller answers on a pseudo-terminal that this process holds.
#include "RcmSim/LocalSimulator.h"

#include "RcmSim/SimulatedRcm.h"

namespace RcmSim {

namespace {

class PseudoTerminalSimulator : public LocalSimulator {
 public:
  std::string PortPath() const override { return simulator.PortPath(); }
  SimulatedPose TruePose() const override {
    const Pose pose = simulator.TruePose();
    return {pose.x, pose.y, pose.theta};
  }

 private:
  SimulatedRcm simulator;
};

}  // namespace

std::string LocalSimulatorMissing() { return {}; }

std::unique_ptr<LocalSimulator> StartLocalSimulator() {
  return std::make_unique<PseudoTerminalSimulator>();
}

}  // namespace RcmSim
