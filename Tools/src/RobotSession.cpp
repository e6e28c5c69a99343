#include "RobotSession.h"

#include <cstdio>
#include <string>

#include "CommandFailure.h"
#include "CommandUnavailable.h"

namespace Rovikctl {

RobotSession::RobotSession(const GlobalOptions& global) {
  std::string port;
  if (global.port) {
    port = *global.port;
  } else {
    simulator = StartLocalSimulator();
    if (!simulator) {
      throw CommandUnavailable("no --port given, and " + LocalSimulatorMissing() +
                               ": give the robot's port, e.g. --port COM3 ('rovikctl ports' "
                               "lists them)");
    }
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
