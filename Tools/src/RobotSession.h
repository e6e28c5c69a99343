// The driver bound to the robot's port, or to a simulated controller started
// in this process when no port was given.
#pragma once

#include <memory>

#include "CommandLine.h"
#include "LocalSimulator.h"
#include "RovikDrive/RCMotion.h"

namespace Rovikctl {

class RobotSession {
 public:
  // Says on standard error when it starts the simulated controller. Throws
  // CommandFailure when the port cannot be opened (the driver prints why), and
  // CommandUnavailable without a port where there is no simulated controller.
  explicit RobotSession(const GlobalOptions& global);
  // Stops the wheels if the command started them and did not stop them, so a
  // command that ends early (an exception, a closed output) leaves the robot standing.
  ~RobotSession();
  RobotSession(const RobotSession&) = delete;
  RobotSession& operator=(const RobotSession&) = delete;

  RovikSerialWrapper::RCMotion& Robot() { return robot; }
  // Null on a real port.
  LocalSimulator* Simulator() { return simulator.get(); }

  // Call before the command first drives the wheels for a time it means to end.
  void WheelsStarting() { wheelsDriven = true; }
  // WheelKillPower, and nothing left for the destructor to stop.
  void StopWheels();

 private:
  // Declared before the driver, so it outlives the driver's port and odometer.
  std::unique_ptr<LocalSimulator> simulator;
  RovikSerialWrapper::RCMotion robot;
  bool wheelsDriven = false;
};

}  // namespace Rovikctl
