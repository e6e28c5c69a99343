// The driver bound to the robot's port, or to a simulated controller started
// in this process when no port was given, with the driver's lines going to
// standard error, its reply check on unless --no-reply-check, and its
// counters read so that a command learns whether the robot answered.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "RovikDrive/RCMotion.h"
#include "cli/CommandLine.h"
#include "RcmSim/LocalSimulator.h"

namespace Rovikctl {

// The port given with --port, or else that of a simulated controller started
// into `simulator`, said on standard error ("rovikctl: no --port given: `doing`
// a simulated robot control module on P"). Throws CommandUnavailable where
// there is no simulated controller.
std::string PortOrSimulator(const GlobalOptions& global, const char* doing,
                            std::unique_ptr<RcmSim::LocalSimulator>& simulator);

class RobotSession {
 public:
  // Says on standard error when it starts the simulated controller. Throws
  // CommandFailure when the port cannot be opened, with the system's reason
  // and what to do about it, or (without --shared) when another program has
  // it open, and CommandUnavailable without a port where there is no
  // simulated controller.
  explicit RobotSession(const GlobalOptions& global);
  // Stops the wheels if the command started them and did not stop them, so a
  // command that ends early (an exception, a closed output) leaves the robot
  // standing; says on standard error when the robot did not answer that stop.
  ~RobotSession();
  RobotSession(const RobotSession&) = delete;
  RobotSession& operator=(const RobotSession&) = delete;

  RovikSerialWrapper::RCMotion& Robot() { return robot; }
  // Null on a real port.
  RcmSim::LocalSimulator* Simulator() { return simulator.get(); }
  const std::string& Port() const { return port; }

  // Call before the command first drives the wheels for a time it means to end.
  void WheelsStarting() { wheelsDriven = true; }
  // WheelKillPower; true when the robot answered every exchange of the stop.
  bool StopWheels();

  // The driver's command watchdog: it stops the wheels when no wheel command
  // came for `seconds` (0: off); the session then repeats one every seconds/2.
  void SetWatchdog(double seconds);
  // When the wheels next need a command for the watchdog; far off without one.
  std::chrono::steady_clock::time_point KeepAliveDue() const;
  // Repeats the wheel command (an update, which changes nothing) when it is due.
  void KeepWheelsCommanded();

  // Throws CommandFailure when an exchange of this session (the odometer's
  // included) failed, saying why as Describe does for all of them ("the robot
  // did not answer (N of M exchanges failed)", ...); "; `what`" is added when given.
  void CheckAnswered(const std::string& what = {}) const;
  bool AllAnswered() const;
  // After a StopWheels that failed: "the stop failed: WHY; the wheels may
  // still be turning", WHY as Describe says it for the stop's own exchanges.
  std::string StopFailure() const;

 private:
  // Declared before the driver, so it outlives the driver's port and odometer,
  // and before the port, which the simulator may provide.
  std::unique_ptr<RcmSim::LocalSimulator> simulator;
  std::string port;
  RovikSerialWrapper::RCMotion robot;
  bool wheelsDriven = false;
  RovikSerialWrapper::CallOutcome stopOutcome;      // of the last StopWheels
  std::chrono::steady_clock::duration keepAlive{};  // zero: no watchdog
  std::chrono::steady_clock::time_point lastCommand{};
};

}  // namespace Rovikctl
