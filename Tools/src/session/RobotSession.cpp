#include "session/RobotSession.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "RovikDrive/Ports.h"
#include "cli/CommandFailure.h"
#include "cli/CommandUnavailable.h"
#include "cli/Output.h"

namespace Rovikctl {

namespace {

// Every kind of the driver's lines is for people watching, not what the command prints.
void ReceiveLine(const char* line, void*) { QueueDriverLine(line); }

// The session's exchanges as one outcome for Describe; counts beyond 32 bits,
// months of exchanges, are capped.
RovikSerialWrapper::CallOutcome SessionOutcome(const RovikSerialWrapper::LinkStatistics& all) {
  const auto capped = [](std::uint64_t count) {
    return static_cast<std::uint32_t>(
        std::min<std::uint64_t>(count, std::numeric_limits<std::uint32_t>::max()));
  };
  RovikSerialWrapper::CallOutcome outcome;
  outcome.exchanges = capped(all.exchanges);
  outcome.failures = capped(all.failures);
  outcome.timeouts = capped(all.timeouts);
  outcome.badReplies = capped(all.badReplies);
  outcome.outOfStep = capped(all.outOfStep);
  return outcome;
}

// "sleep (PID 12), ...", or empty when no other program holds the port.
std::string HeldBy(const std::vector<RovikSerialWrapper::PortHolder>& holders) {
  std::string names;
  for (const RovikSerialWrapper::PortHolder& holder : holders) {
    names +=
        (names.empty() ? "" : ", ") + holder.program + " (PID " + std::to_string(holder.pid) + ")";
  }
  return names;
}

}  // namespace

std::string PortOrSimulator(const GlobalOptions& global, const char* doing,
                            std::unique_ptr<RcmSim::LocalSimulator>& simulator) {
  if (global.port) return *global.port;
  simulator = RcmSim::StartLocalSimulator();
  if (!simulator) {
    throw CommandUnavailable("no --port given, and " + RcmSim::LocalSimulatorMissing() +
                             ": give the robot's port, e.g. --port COM3 ('rovikctl ports' "
                             "lists them)");
  }
  const std::string port = simulator->PortPath();
  std::fprintf(stderr, "rovikctl: no --port given: %s a simulated robot control module on %s\n",
               doing, port.c_str());
  return port;
}

RobotSession::RobotSession(const GlobalOptions& global)
    : port(PortOrSimulator(global, "using", simulator)) {
  // Another program reading the line would take the robot's replies, and its
  // writes would reach the robot as commands.
  if (global.port && !global.shared) {
    const std::string holders = HeldBy(RovikSerialWrapper::PortHolders(port));
    if (!holders.empty()) {
      throw CommandFailure("the robot's port '" + port +
                           "' is open in another program: " + holders +
                           "; close that program first, or give --shared to use the port all "
                           "the same");
    }
  }
  // Before RCMInit, so that its messages take the same path as the rest.
  robot.SetMessageSink(ReceiveLine, nullptr);
  // The rest of a call that missed a reply waits the default millisecond per
  // exchange, so a silent robot ends a command within about one time-out.
  RovikSerialWrapper::LinkOptions options;
  options.replyTimeoutMs = global.replyTimeoutMs;
  options.replyCheck = global.replyCheck;
  robot.Apply(options);
  if (!robot.RCMInit(port.c_str())) {
    FlushOutput();
    const std::string reason = robot.OpenFailureReason();
    const std::string hint = RovikSerialWrapper::OpenFailureHint(port, reason);
    const std::string device = RovikSerialWrapper::DeviceForPort(port);
    throw CommandFailure("cannot open the robot's port '" + port + "'" +
                         (device.empty() || device == port ? "" : " (" + device + ")") +
                         (reason.empty() ? "" : ": " + reason) +
                         (hint.empty() ? "" : "\n  " + hint));
  }
  robot.debugging(global.trace);
}

RobotSession::~RobotSession() {
  if (wheelsDriven && !StopWheels()) {
    FlushOutput();
    std::fprintf(stderr, "rovikctl: %s\n", StopFailure().c_str());
  }
}

bool RobotSession::StopWheels() {
  // Its packets go out even when the robot no longer gets time to answer them.
  robot.WheelKillPower();
  wheelsDriven = false;
  stopOutcome = RovikSerialWrapper::RCMotion::LastCall();
  return stopOutcome.failures == 0;
}

std::string RobotSession::StopFailure() const {
  return "the stop failed: " + RovikSerialWrapper::Describe(stopOutcome) +
         "; the wheels may still be turning";
}

void RobotSession::SetWatchdog(double seconds) {
  robot.SetCommandTimeout(seconds);
  keepAlive = seconds > 0 ? std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                std::chrono::duration<double>(seconds / 2))
                          : std::chrono::steady_clock::duration{};
  lastCommand = std::chrono::steady_clock::now();
}

std::chrono::steady_clock::time_point RobotSession::KeepAliveDue() const {
  if (keepAlive == std::chrono::steady_clock::duration{}) {
    return std::chrono::steady_clock::time_point::max();
  }
  return lastCommand + keepAlive;
}

void RobotSession::KeepWheelsCommanded() {
  if (std::chrono::steady_clock::now() < KeepAliveDue()) return;
  robot.WheelUpdate();
  lastCommand = std::chrono::steady_clock::now();
}

bool RobotSession::AllAnswered() const { return robot.Statistics().failures == 0; }

void RobotSession::CheckAnswered(const std::string& what) const {
  const std::string why = RovikSerialWrapper::Describe(SessionOutcome(robot.Statistics()));
  if (why.empty()) return;
  throw CommandFailure(why + (what.empty() ? "" : "; " + what));
}

}  // namespace Rovikctl
