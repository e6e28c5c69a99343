// The simulated robot control module that rovikctl and rovikd start in their
// own process when no port is given, where the platform has the
// pseudo-terminals for it: one way for both.
#pragma once

#include <memory>
#include <string>

namespace RcmSim {

struct SimulatedPose {
  double x = 0.0;      // metres
  double y = 0.0;      // metres
  double theta = 0.0;  // radians, counter-clockwise positive
};

class LocalSimulator {
 public:
  virtual ~LocalSimulator() = default;
  // What the driver opens to reach it, e.g. /dev/pts/7.
  virtual std::string PortPath() const = 0;
  // Where the simulated robot really is, integrated from its wheel velocities.
  virtual SimulatedPose TruePose() const = 0;
};

// Why this platform has no local simulator, for a one-line message; empty where it has one.
std::string LocalSimulatorMissing();

// Keeps real time, so motion and the odometer behave as on the robot. Null
// where LocalSimulatorMissing() says why; throws std::runtime_error when the
// platform has one but it cannot start.
std::unique_ptr<LocalSimulator> StartLocalSimulator();

}  // namespace RcmSim
