// The commands that talk to the robot control module.
#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <optional>
#include <string>

#include "Command.h"
#include "Interruption.h"
#include "Output.h"
#include "PoseFormat.h"
#include "RobotSession.h"
#include "RovikDrive/Motion.h"

namespace Rovikctl {

namespace {

using Clock = std::chrono::steady_clock;
using RovikSerialWrapper::kWheelSpeedLimit;

constexpr double kLongestDuration = 1e6;                 // seconds accepted by --for
constexpr std::int32_t kLongestOdometerPauseMs = 60000;  // no user means a slower odometer
constexpr double kHighestPrintRate = 50.0;               // lines per second a reader can follow
constexpr double kShortestWatchdog = 0.05;               // seconds; a few exchanges' worth
constexpr double kLongestWatchdog = 3600.0;              // seconds

Clock::duration ToDuration(double seconds) {
  return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// --for SECONDS, when given: from 0 to kLongestDuration.
bool ForOption(const CommandContext& context, const std::string& command, double& seconds) {
  const std::string* text = context.arguments.Value("--for");
  if (text == nullptr) return false;
  seconds = ParseNumber(*text, command, "--for");
  if (seconds < 0 || seconds > kLongestDuration) {
    throw UsageError(command + ": --for: '" + *text + "' is not between 0 and 1000000 seconds",
                     command);
  }
  return true;
}

// --rate R: a number, or "inf" for the fastest the line allows, as the driver
// takes rates above 1000.
double ParseOdometryRate(const std::string& text) {
  if (text == "inf") return std::numeric_limits<double>::infinity();
  return ParseNumber(text, "odometry", "--rate");
}

// The rates the driver takes whose pause between passes is at most a minute,
// a stricter bound than the driver's, refused before the driver would print its refusal.
void CheckOdometryRate(double rate, const std::string& text) {
  if (!(rate > 0)) {
    throw UsageError("odometry: --rate: '" + text + "' is not more than 0 updates per second",
                     "odometry");
  }
  const std::optional<std::int32_t> pauseMs = RovikSerialWrapper::OdometerPeriodMs(rate);
  if (!pauseMs || *pauseMs > kLongestOdometerPauseMs) {
    throw UsageError("odometry: --rate: '" + text +
                         "' is less than one update a minute (at least 0.0167 per second)",
                     "odometry");
  }
}

// "(limited from v=10 m/s w=0 rad/s: no wheel runs faster than 1.75 m/s)", or
// nothing when the request was sent as given.
std::string LimitNote(bool limited, const std::string& asked) {
  if (!limited) return "";
  return Format(" (limited from %s: no wheel runs faster than %.2f m/s)", asked.c_str(),
                kWheelSpeedLimit);
}

// What becomes of wheels left turning: the robot's keep on, the simulated
// robot this process started ends with it.
std::string KeepsTurning(RobotSession& session, const std::string& subject) {
  if (session.Simulator() == nullptr) return subject + " turning until 'rovikctl stop'";
  return "the simulated robot ends with this command (on the robot, " + subject +
         " turning until 'rovikctl stop')";
}

// A reader that went away, as in `rovikctl odometry | head -1`, needs no
// message unless the wheels may still be turning.
int Interrupted(const Interruption& interruption, Clock::time_point start, const std::string& what,
                bool stopFailed = false) {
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

// Waits until `deadline` or a signal, repeating the wheel command as the
// watchdog needs meanwhile; true on a signal.
bool DriveUntil(RobotSession& session, Interruption& interruption, Clock::time_point deadline) {
  for (;;) {
    const Clock::time_point wakeUp = std::min(deadline, session.KeepAliveDue());
    if (interruption.WaitUntil(wakeUp)) return true;
    if (wakeUp == deadline) return false;
    session.KeepWheelsCommanded();
  }
}

// The odometer's first reading, or a failure or a signal; false on a signal.
bool AwaitFirstReading(RobotSession& session, Interruption& interruption) {
  using namespace std::chrono_literals;
  // One pass is two encoder queries; a few milliseconds between looks cost nothing.
  while (session.Robot().Statistics().exchanges < 2 && session.AllAnswered()) {
    if (interruption.WaitUntil(Clock::now() + 2ms)) return false;
  }
  return true;
}

}  // namespace

double WatchdogOption(const CommandContext& context, const std::string& command) {
  const std::string* text = context.arguments.Value("--watchdog");
  if (text == nullptr) return 0;
  const double seconds = ParseNumber(*text, command, "--watchdog");
  if (!(seconds >= kShortestWatchdog && seconds <= kLongestWatchdog)) {
    throw UsageError(command + ": --watchdog: '" + *text + "' is not between 0.05 and 3600 seconds",
                     command);
  }
  return seconds;
}

int RunInit(const CommandContext& context) {
  RobotSession session(context.global);
  session.Robot().WheelInit();
  session.CheckAnswered();
  Print("initialised\n");
  return kExitSuccess;
}

int RunStop(const CommandContext& context) {
  RobotSession session(context.global);
  session.Robot().WheelKillPower();
  session.CheckAnswered("the wheels may still be turning");
  Print("stopped\n");
  return kExitSuccess;
}

int RunMove(const CommandContext& context) {
  const auto& positionals = context.arguments.Positionals();
  const double v = ParseNumber(positionals[0], "move", "V");
  const double w = ParseNumber(positionals[1], "move", "W");
  double seconds = 0;
  const bool timed = ForOption(context, "move", seconds);
  const double watchdog = WatchdogOption(context, "move");
  if (watchdog > 0 && !timed) {
    throw UsageError("move: --watchdog needs --for: without it the command ends at once", "move");
  }
  const RovikSerialWrapper::LimitedMotion sent = RovikSerialWrapper::LimitedMove(v, w);
  const std::string told = Format("v=%.3f m/s w=%.3f rad/s", sent.v, sent.w) +
                           LimitNote(sent.limited, Format("v=%g m/s w=%g rad/s", v, w));

  RobotSession session(context.global);
  const Clock::time_point start = Clock::now();
  if (!timed) {
    session.Robot().Move(v, w);
    session.CheckAnswered();
    Print("moving: " + told + "; " + KeepsTurning(session, "the wheels keep") + "\n");
    return kExitSuccess;
  }
  session.SetWatchdog(watchdog);
  session.WheelsStarting();
  session.Robot().Move(v, w);
  if (!session.AllAnswered()) {
    const bool stopped = session.StopWheels();
    session.CheckAnswered(stopped ? "" : "the wheels may still be turning");
  }
  Print("moving: " + told + Format(" for %g s\n", seconds));
  const bool interrupted = DriveUntil(session, *context.interruption, start + ToDuration(seconds));
  const bool stopped = session.StopWheels();
  if (interrupted) {
    return Interrupted(*context.interruption, start,
                       stopped ? "wheels stopped"
                               : "the robot did not answer the stop " + session.FailureCount() +
                                     "; the wheels may still be turning",
                       !stopped);
  }
  session.CheckAnswered("the wheels may still be turning");
  Print(Format("stopped after %.2f s\n", SecondsSince(start)));
  return kExitSuccess;
}

int RunWheel(const CommandContext& context) {
  const auto& positionals = context.arguments.Positionals();
  const std::string& side = positionals[0];
  if (side != "left" && side != "right") {
    throw UsageError("wheel: '" + side + "' is neither left nor right", "wheel");
  }
  const double speed = ParseNumber(positionals[1], "wheel", "SPEED");

  RobotSession session(context.global);
  if (side == "left") {
    session.Robot().LeftWheel(speed);
  } else {
    session.Robot().RightWheel(speed);
  }
  session.CheckAnswered();
  const RovikSerialWrapper::LimitedSpeed sent = RovikSerialWrapper::LimitedWheel(speed);
  Print(Format("%s wheel: %.3f m/s", side.c_str(), sent.speed) +
        LimitNote(sent.limited, Format("%g m/s", speed)) + "; " +
        KeepsTurning(session, "it keeps") + "\n");
  return kExitSuccess;
}

int RunEncoders(const CommandContext& context) {
  RobotSession session(context.global);
  RovikSerialWrapper::EncoderCount right = 0;
  RovikSerialWrapper::EncoderCount left = 0;
  session.Robot().EncoderPosition(right, left);
  session.CheckAnswered();
  Print(Format("right=%" PRId32 " left=%" PRId32 "\n", static_cast<std::int32_t>(right),
               static_cast<std::int32_t>(left)));
  return kExitSuccess;
}

int RunVelocity(const CommandContext& context) {
  RobotSession session(context.global);
  double v = 0;
  double w = 0;
  session.Robot().Velocity(v, w);
  session.CheckAnswered();
  Print(Format("v=%.4f w=%.4f\n", v, w));
  return kExitSuccess;
}

int RunOdometry(const CommandContext& context) {
  const std::string* rateText = context.arguments.Value("--rate");
  if (rateText == nullptr) throw UsageError("odometry: missing --rate R", "odometry");
  const double rate = ParseOdometryRate(*rateText);
  CheckOdometryRate(rate, *rateText);
  double seconds = 0;
  const bool timed = ForOption(context, "odometry", seconds);
  const bool csv = context.arguments.Has("--csv");

  // Destroyed before an interruption is reported: "odometer stopped" is said
  // only once it has.
  std::optional<RobotSession> session(std::in_place, context.global);
  const Clock::time_point begun = Clock::now();
  const auto interrupted = [&] {
    session.reset();
    return Interrupted(*context.interruption, begun, "odometer stopped");
  };
  session->Robot().OdometryInit(rate);
  if (!AwaitFirstReading(*session, *context.interruption)) return interrupted();
  session->CheckAnswered();
  const Clock::time_point start = Clock::now();
  const double period = 1.0 / std::fmin(rate, kHighestPrintRate);
  if (csv) Print("t,x,y,theta\n");
  // Sample k is due at k periods, so a late line does not delay the ones after it.
  for (long sample = 0;; ++sample) {
    const double due = static_cast<double>(sample) * period;
    // The tolerance keeps the sample due at exactly --for despite rounding.
    if (timed && due > seconds + period * 1e-6) break;
    if (context.interruption->WaitUntil(start + ToDuration(due))) return interrupted();
    double x = 0;
    double y = 0;
    double theta = 0;
    session->Robot().Position(x, y, theta);
    // A pose after a failed pass is the last good one, not a reading of now.
    session->CheckAnswered();
    if (csv) {
      Print(Format("%.3f,%.6f,%.6f,%.6f\n", SecondsSince(start), x, y, theta));
    } else {
      Print(FormatPose(x, y, theta) + "\n");
    }
  }
  return kExitSuccess;
}

}  // namespace Rovikctl
