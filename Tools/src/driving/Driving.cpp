/*
 * Turns the time options of the driving commands into checked numbers and words their messages
 * about limits, wheels left turning and interruptions. The option readers throw before a command
 * opens its session, so a bad value moves nothing. Elapsed times and deadlines all use the steady
 * clock, which a change of the system time does not disturb.
 */
#include "driving/Driving.h"

#include <cstdio>
#include <string>

#include "RovikDrive/Motion.h"
#include "cli/Interruption.h"
#include "cli/Output.h"
#include "session/RobotSession.h"

namespace Rovikctl {

namespace {

constexpr double kLongestDuration = 1e6;     // seconds accepted by --for
constexpr double kShortestWatchdog = 0.05;   // seconds; a few exchanges' worth
constexpr double kLongestWatchdog = 3600.0;  // seconds

}  // namespace

Clock::duration ToDuration(double seconds) {
  // The cast drops any fraction of a clock tick. With nanosecond ticks the longest --for, 1000000
  // s, is 1e15 ticks, which fits in 64 bits.
  return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

bool ForOption(const CommandContext& context, const std::string& command, double& seconds) {
  const std::string* text = context.arguments.Value("--for");
  // `seconds` is left untouched here, so the caller's own starting value stands.
  if (text == nullptr) return false;
  seconds = ParseNumber(*text, command, "--for");
  if (seconds < 0 || seconds > kLongestDuration) {
    throw UsageError(command + ": --for: '" + *text + "' is not between 0 and 1000000 seconds",
                     command);
  }
  return true;
}

std::string LimitNote(bool limited, const std::string& asked) {
  if (!limited) return "";
  return Format(" (limited from %s: no wheel runs faster than %.2f m/s)", asked.c_str(),
                RovikSerialWrapper::kWheelSpeedLimit);
}

std::string KeepsTurning(RobotSession& session, const std::string& subject) {
  // No simulator means a real robot, whose wheels outlive this process.
  if (session.Simulator() == nullptr) return subject + " turning until 'rovikctl stop'";
  return "the simulated robot ends with this command (on the robot, " + subject +
         " turning until 'rovikctl stop')";
}

int Interrupted(const Interruption& interruption, Clock::time_point start, const std::string& what,
                bool stopFailed) {
  // Lines already printed go out first, so the message on standard error follows them.
  FlushOutput();
  if (interruption.OutputGone()) {
    if (stopFailed)
      std::fprintf(stderr, "rovikctl: standard output was closed; %s\n", what.c_str());
  } else {
    std::fprintf(stderr, "rovikctl: interrupted after %.2f s; %s\n", SecondsSince(start),
                 what.c_str());
  }
  return interruption.ExitStatus();
}

double WatchdogOption(const CommandContext& context, const std::string& command) {
  const std::string* text = context.arguments.Value("--watchdog");
  // 0 lies outside the accepted range, so it cannot be mistaken for a value the user gave.
  if (text == nullptr) return 0;
  const double seconds = ParseNumber(*text, command, "--watchdog");
  // Written as a negation so that NaN is refused as well.
  if (!(seconds >= kShortestWatchdog && seconds <= kLongestWatchdog)) {
    throw UsageError(command + ": --watchdog: '" + *text + "' is not between 0.05 and 3600 seconds",
                     command);
  }
  return seconds;
}

}  // namespace Rovikctl
