#include "RobotSession.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

#include "CommandFailure.h"
#include "CommandUnavailable.h"
#include "Output.h"
#include "PortAccess.h"

namespace Rovikctl {

namespace {

constexpr char kFailureOnRead[] = "failure on read!\n";
// After one reply did not come in time, the command's other exchanges are given
// no more time of their own, so a silent robot ends a command within about
// one time-out instead of one per exchange.
constexpr std::uint32_t kGivenUpTimeoutMs = 1;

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
    : port(PortOrSimulator(global, "using", simulator)), replyTimeoutMs(global.replyTimeoutMs) {
  // Before RCMInit, so that its messages take the same path as the rest.
  robot.SetMessageSink(ReceiveLine, this);
  robot.SetReplyTimeout(replyTimeoutMs);
  if (!robot.RCMInit(port.c_str())) {
    FlushOutput();
    const std::string reason = robot.OpenFailureReason();
    const std::string hint = OpenFailureHint(port, reason);
    throw CommandFailure("cannot open the robot's port '" + port + "'" +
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
  // The driver may still print while it closes; from here on only pass it on.
  closing.store(true);
}

void RobotSession::ReceiveLine(const char* line, void* session) {
  QueueLine(line);
  auto* self = static_cast<RobotSession*>(session);
  if (!self->closing.load() && self->replyTimeoutMs != 0 &&
      std::strcmp(line, kFailureOnRead) == 0) {
    self->robot.SetReplyTimeout(kGivenUpTimeoutMs);
  }
}

bool RobotSession::StopWheels() {
  // Its packets go out even when the robot no longer gets time to answer them.
  const std::uint64_t failuresBefore = robot.Statistics().failures;
  robot.WheelKillPower();
  wheelsDriven = false;
  return robot.Statistics().failures == failuresBefore;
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
  if (AllAnswered()) return;
  throw CommandFailure("the robot did not answer " + FailureCount() +
                       (what.empty() ? "" : "; " + what));
}

}  // namespace Rovikctl
