// `rovikctl odometry`: the odometer's pose as lines or CSV rows.
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "RovikDrive/Motion.h"
#include "cli/Command.h"
#include "cli/Interruption.h"
#include "cli/Output.h"
#include "driving/Driving.h"
#include "driving/PoseFormat.h"
#include "session/RobotSession.h"

namespace Rovikctl {

namespace {

constexpr std::int32_t kLongestOdometerPauseMs = 60000;  // no user means a slower odometer
constexpr double kHighestPrintRate = 50.0;               // lines per second a reader can follow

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

// The odometer's first reading, or a failure or a signal; false on a signal.
bool AwaitFirstReading(RobotSession& session, Interruption& interruption) {
  using namespace std::chrono_literals;
  // One pass is two encoder queries; a few milliseconds between looks cost nothing.
  while (session.Robot().Statistics().exchanges < 2 && session.AllAnswered()) {
    if (interruption.WaitUntil(Clock::now() + 2ms)) return false;
  }
  return true;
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

}  // namespace

Command OdometryCommand() {
  Command command;
  command.name = "odometry";
  command.synopsis = "odometry --rate R [--for SECONDS] [--csv]";
  command.summary = "stream the odometer's pose";
  command.description =
      "Starts the odometer with R updates per second and prints its pose every 1/R\n"
      "seconds (at most 50 lines a second) as \"x=X y=Y theta=T\": metres, metres,\n"
      "radians counter-clockwise, from the origin where the odometer started.\n"
      "  --rate R       odometer updates per second, at least 0.0167 (one a\n"
      "                 minute); above 1000, or inf, the odometer reads as fast as\n"
      "                 the line allows\n"
      "  --for SECONDS  end after this long (0 to 1000000 s); otherwise run until\n"
      "                 Ctrl-C or another signal (exit status 128 plus its number)\n"
      "                 or until standard output is closed (status 141)\n"
      "  --csv          print the header \"t,x,y,theta\", then one row a sample, t\n"
      "                 in seconds since the odometer started\n";
  command.options = {{"--rate", true}, {"--for", true}, {"--csv", false}};
  command.takesPort = true;
  command.catchesInterrupts = true;
  command.printsResult = true;
  command.run = RunOdometry;
  return command;
}

}  // namespace Rovikctl
