#include "session/RobotSession.h"

#include <cinttypes>
#include <cstdio>
#include <string>
#include <vector>

#include "cli/CommandFailure.h"
#include "cli/CommandUnavailable.h"
#include "cli/Output.h"
#include "ports/PortAccess.h"

namespace Rovikctl {

namespace {

void ReceiveLine(const char* line, void*) { QueueLine(line); }

// "it is open in another program: sleep (PID 12), ...", or empty when none is.
std::string HeldBy(const std::vector<std::string>& holders) {
  std::string names;
  for (const std::string& holder : holders) names += (names.empty() ? "" : ", ") + holder;
  return names;
}

}  // namespace

std::string PortOrSimulator(const GlobalOptions& global, const char* doing,
                            std::unique_ptr<LocalSimulator>& simulator) {
  if (global.port) return *global.port;
  simulator = StartLocalSimulator();
  if (!simulator) {
    throw CommandUnavailable("no --port given, and " + LocalSimulatorMissing() +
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
    const std::string holders = HeldBy(OtherHolders(port));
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
    const std::string hint = OpenFailureHint(port, reason);
    const std::string device = DeviceBehind(port);
    throw CommandFailure("cannot open the robot's port '" + port + "'" +
                         (device.empty() ? "" : " (" + device + ")") +
                         (reason.empty() ? "" : ": " + reason) +
                         (hint.empty() ? "" : "\n  " + hint));
  }
  robot.debugging(global.trace);
}

RobotSession::~RobotSession() {
  if (wheelsDriven && !StopWheels()) {
    FlushOutput();
    std::fprintf(stderr,
                 "rovikctl: the robot did not answer the stop %s; the wheels may still be "
                 "turning\n",
                 FailureCount().c_str());
  }
}

bool RobotSession::StopWheels() {
  // Its packets go out even when the robot no longer gets time to answer them.
  robot.WheelKillPower();
  wheelsDriven = false;
  return RovikSerialWrapper::RCMotion::LastCall().failures == 0;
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

std::string RobotSession::FailureCount() const {
  const RovikSerialWrapper::LinkStatistics statistics = robot.Statistics();
  return Format("(%" PRIu64 " of %" PRIu64 " exchanges failed)", statistics.failures,
                statistics.exchanges);
}

void RobotSession::CheckAnswered(const std::string& what) const {
  const RovikSerialWrapper::LinkStatistics statistics = robot.Statistics();
  if (statistics.failures == 0) return;
  if (statistics.badReplies > 0) {
    throw CommandFailure(Format("the robot's replies were garbled (%" PRIu64 " of %" PRIu64
                                " exchanges); is the line at 250000 baud, and is this the "
                                "robot's port?",
                                statistics.badReplies, statistics.exchanges) +
                         (what.empty() ? "" : " (" + what + ")"));
  }
  throw CommandFailure("the robot did not answer " + FailureCount() +
                       (what.empty() ? "" : "; " + what));
}

}  // namespace Rovikctl
