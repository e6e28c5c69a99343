#include "RobotSession.h"

#include <cstdio>
#include <string>

#include "CommandFailure.h"

namespace Rovikctl {

RobotSession::RobotSession(const GlobalOptions& global) {
  std::string port;
  if (global.port) {
    port = *global.port;
  } else {
    // The simulator keeps real time, so motion and the odometer behave as on the robot.
    simulator = std::make_unique<RcmSim::SimulatedRcm>();
    port = simulator->PortPath();
    std::fprintf(stderr,
                 "rovikctl: no --port given: using a simulated robot control module on %s\n",
                 port.c_str());
  }
  if (!robot.RCMInit(port.c_str())) {
    std::fflush(stdout);
    throw CommandFailure("cannot open the robot's port '" + port + "' (the driver says why above)");
  }
  robot.debugging(global.trace);
}

RobotSession::~RobotSession() {
  if (wheelsDriven) robot.WheelKillPower();
}

void RobotSession::StopWheels() {
  robot.WheelKillPower();
  wheelsDriven = false;
}

}  // namespace Rovikctl
