// The commands that talk to the robot control module.
#include <chrono>
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>

#include "Command.h"
#include "Interruption.h"
#include "PoseFormat.h"
#include "RobotSession.h"

namespace Rovikctl {

namespace {

using Clock = std::chrono::steady_clock;

constexpr double kLongestDuration = 1e6;         // seconds accepted by --for
constexpr double kHighestOdometryRate = 1000.0;  // updates per second: a 1 ms period
constexpr double kHighestPrintRate = 50.0;       // lines per second a reader can follow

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

int Interrupted(const Interruption& interruption, Clock::time_point start, const char* what) {
  std::fflush(stdout);
  std::fprintf(stderr, "rovikctl: interrupted after %.2f s; %s\n", SecondsSince(start), what);
  return interruption.ExitStatus();
}

}  // namespace

int RunInit(const CommandContext& context) {
  RobotSession session(context.global);
  session.Robot().WheelInit();
  std::printf("initialised\n");
  return kExitSuccess;
}

int RunStop(const CommandContext& context) {
  RobotSession session(context.global);
  session.Robot().WheelKillPower();
  std::printf("stopped\n");
  return kExitSuccess;
}

int RunMove(const CommandContext& context) {
  const auto& positionals = context.arguments.Positionals();
  const double v = ParseNumber(positionals[0], "move", "V");
  const double w = ParseNumber(positionals[1], "move", "W");
  double seconds = 0;
  const bool timed = ForOption(context, "move", seconds);

  RobotSession session(context.global);
  const Clock::time_point start = Clock::now();
  session.Robot().Move(v, w);
  if (!timed) {
    std::printf("moving: v=%.3f m/s w=%.3f rad/s; the wheels keep turning until 'rovikctl stop'\n",
                v, w);
    return kExitSuccess;
  }
  std::printf("moving: v=%.3f m/s w=%.3f rad/s for %g s\n", v, w, seconds);
  std::fflush(stdout);
  const bool interrupted = context.interruption->WaitUntil(start + ToDuration(seconds));
  session.Robot().WheelKillPower();
  if (interrupted) return Interrupted(*context.interruption, start, "wheels stopped");
  std::printf("stopped after %.2f s\n", SecondsSince(start));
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
  std::printf("%s wheel: %.3f m/s; it keeps turning until 'rovikctl stop'\n", side.c_str(), speed);
  return kExitSuccess;
}

int RunEncoders(const CommandContext& context) {
  RobotSession session(context.global);
  std::int32_t right = 0;
  std::int32_t left = 0;
  session.Robot().EncoderPosition(right, left);
  std::printf("right=%" PRId32 " left=%" PRId32 "\n", right, left);
  return kExitSuccess;
}

int RunVelocity(const CommandContext& context) {
  RobotSession session(context.global);
  double v = 0;
  double w = 0;
  session.Robot().Velocity(v, w);
  std::printf("v=%.4f w=%.4f\n", v, w);
  return kExitSuccess;
}

int RunOdometry(const CommandContext& context) {
  const std::string* rateText = context.arguments.Value("--rate");
  if (rateText == nullptr) throw UsageError("odometry: missing --rate R", "odometry");
  const double rate = ParseNumber(*rateText, "odometry", "--rate");
  if (!(rate > 0) || rate > kHighestOdometryRate) {
    throw UsageError("odometry: --rate: '" + *rateText +
                         "' is not more than 0 and at most 1000 updates per second",
                     "odometry");
  }
  double seconds = 0;
  const bool timed = ForOption(context, "odometry", seconds);
  const bool csv = context.arguments.Has("--csv");

  RobotSession session(context.global);
  session.Robot().OdometryInit(rate);
  const Clock::time_point start = Clock::now();
  const double period = 1.0 / std::fmin(rate, kHighestPrintRate);
  if (csv) std::printf("t,x,y,theta\n");
  // Sample k is due at k periods, so a late line does not delay the ones after it.
  for (long sample = 0;; ++sample) {
    const double due = static_cast<double>(sample) * period;
    // The tolerance keeps the sample due at exactly --for despite rounding.
    if (timed && due > seconds + period * 1e-6) break;
    if (context.interruption->WaitUntil(start + ToDuration(due))) {
      return Interrupted(*context.interruption, start, "odometer stopped");
    }
    double x = 0;
    double y = 0;
    double theta = 0;
    session.Robot().Position(x, y, theta);
    if (csv) {
      std::printf("%.3f,%.6f,%.6f,%.6f\n", SecondsSince(start), x, y, theta);
    } else {
      std::printf("%s\n", FormatPose(x, y, theta).c_str());
    }
    std::fflush(stdout);
  }
  return kExitSuccess;
}

}  // namespace Rovikctl
