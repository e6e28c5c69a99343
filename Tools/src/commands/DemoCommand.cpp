// The demo: a short course on the simulated robot, the odometer's pose against
// the simulator's true pose, and a picture of both tracks.
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "cli/Command.h"
#include "cli/CommandFailure.h"
#include "cli/CommandUnavailable.h"
#include "cli/Console.h"
#include "cli/Interruption.h"
#include "cli/Output.h"
#include "driving/Driving.h"
#include "driving/PoseFormat.h"
#include "driving/TrackPicture.h"
#include "RcmSim/LocalSimulator.h"
#include "session/RobotSession.h"

namespace Rovikctl {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kSide = 1.0;         // metres, the square's side
constexpr double kArcRadius = 0.5;    // metres
constexpr double kCruiseSpeed = 0.3;  // m/s at speed factor 1
constexpr double kTurnRate = 1.2;     // rad/s, turning in place at speed factor 1
// The arc's outer wheel runs fastest: 0.3 m/s + 0.17 m * 0.6 rad/s = 0.40 m/s, and
// four times that stays under the driver's 1.75 m/s limit, so the course keeps its shape.
constexpr double kHighestSpeedFactor = 4.0;
constexpr double kShortestDemo = 1.0;      // seconds
constexpr double kLongestDemo = 600.0;     // seconds
constexpr double kOdometryRate = 50.0;     // updates per second
constexpr double kSamplePeriod = 0.025;    // seconds between points of the tracks
constexpr double kLiveLinePeriod = 0.1;    // seconds between redraws of the progress line
constexpr double kOdometerSettling = 0.1;  // seconds after stopping for the last passes
constexpr char kDefaultPicture[] = "rovikctl-demo.svg";

struct Leg {
  std::string description;
  double v;  // m/s
  double w;  // rad/s
  double seconds;
};

// Counter-clockwise around the square, back at the start facing -y, then a
// clockwise half circle out to the left of the square.
std::vector<Leg> Course(double factor) {
  const double v = kCruiseSpeed * factor;
  const double w = kTurnRate * factor;
  std::vector<Leg> legs;
  for (int i = 0; i < 4; ++i) {
    legs.push_back({"forward 1 m", v, 0, kSide / v});
    if (i < 3) legs.push_back({"turn left 90 degrees", 0, w, (kPi / 2) / w});
  }
  legs.push_back({"half circle right, radius 0.5 m", v, -v / kArcRadius, kPi * kArcRadius / v});
  return legs;
}

double Duration(const std::vector<Leg>& legs) {
  double total = 0;
  for (const Leg& leg : legs) total += leg.seconds;
  return total;
}

// The angle in (-pi, pi], so a heading error reads the same however often the robot turned.
double WrapAngle(double angle) {
  const double wrapped = std::remainder(angle, 2 * kPi);
  return wrapped == -kPi ? kPi : wrapped;
}

// Removes the picture's file unless the demo got as far as drawing it, so an
// interrupted or failed demo leaves no empty picture behind.
class PictureFile {
 public:
  explicit PictureFile(std::filesystem::path file) : path(std::move(file)) {}
  // Only a file: --svg /dev/null or a pipe is never removed.
  ~PictureFile() {
    std::error_code ignored;
    if (!kept && std::filesystem::is_regular_file(path, ignored)) {
      std::filesystem::remove(path, ignored);
    }
  }
  PictureFile(const PictureFile&) = delete;
  PictureFile& operator=(const PictureFile&) = delete;
  void Keep() { kept = true; }

 private:
  std::filesystem::path path;
  bool kept = false;
};

// The streams report no reason of their own; the system's is in errno.
std::string CannotWrite(const std::filesystem::path& path, int error) {
  return "demo: cannot write the picture to " + path.string() + ": " +
         (error != 0 ? std::strerror(error) : "the write failed");
}

class Drive {
 public:
  Drive(RobotSession& driven, Interruption& signals, bool redrawInPlace)
      : session(driven),
        robot(driven.Robot()),
        simulator(*driven.Simulator()),
        interruption(signals),
        liveLine(redrawInPlace) {}

  // False when interrupted; the wheels are still turning then.
  bool Run(const std::vector<Leg>& legs) {
    const Clock::time_point start = Clock::now();
    Clock::time_point nextSample = start;
    Clock::time_point nextRedraw = start;
    Clock::time_point legEnd = start;
    Sample();
    for (std::size_t i = 0; i < legs.size(); ++i) {
      const Leg& leg = legs[i];
      // Each leg ends on a fixed schedule, so one late switch does not delay the rest.
      legEnd += ToDuration(leg.seconds);
      char prefix[96];
      std::snprintf(prefix, sizeof prefix, "leg %zu/%zu: %s", i + 1, legs.size(),
                    leg.description.c_str());
      robot.Move(leg.v, leg.w);
      if (!liveLine) Print(std::string(prefix) + "\n");
      for (;;) {
        const Clock::time_point wakeUp = std::min(nextSample, legEnd);
        if (interruption.WaitUntil(wakeUp)) return false;
        if (wakeUp == legEnd) break;
        session.KeepWheelsCommanded();
        Sample();
        nextSample += ToDuration(kSamplePeriod);
        if (liveLine && Clock::now() >= nextRedraw) {
          Redraw(prefix, "\033[K");
          nextRedraw += ToDuration(kLiveLinePeriod);
        }
      }
      if (liveLine) Redraw(prefix, "\033[K\n");
    }
    return true;
  }

  void Sample() {
    double x = 0;
    double y = 0;
    double theta = 0;
    robot.Position(x, y, theta);
    odometerTrack.push_back({x, y});
    const RcmSim::SimulatedPose pose = simulator.TruePose();
    truePath.push_back({pose.x, pose.y});
  }

  std::vector<TrackPoint> truePath;
  std::vector<TrackPoint> odometerTrack;

 private:
  void Redraw(const char* prefix, const char* ending) {
    double x = 0;
    double y = 0;
    double theta = 0;
    robot.Position(x, y, theta);
    Print(std::string("\r") + prefix + "  odometer " + FormatPose(x, y, theta) + ending);
  }

  RobotSession& session;
  RovikSerialWrapper::RCMotion& robot;
  RcmSim::LocalSimulator& simulator;
  Interruption& interruption;
  bool liveLine;
};

int RunDemo(const CommandContext& context) {
  if (context.global.port) {
    throw UsageError(
        "demo: --port is refused: the demo drives the simulated robot, whose true pose it "
        "compares with the odometer",
        "demo");
  }
  if (const std::string missing = RcmSim::LocalSimulatorMissing(); !missing.empty()) {
    throw CommandUnavailable("demo: the demo drives the simulated robot control module, and " +
                             missing + "; run it on Linux");
  }
  double factor = 1.0;
  if (const std::string* text = context.arguments.Value("--speed")) {
    factor = ParseNumber(*text, "demo", "--speed");
    // Faster than kHighestSpeedFactor a wheel would reach the driver's limit and
    // bend the course; the demo's length keeps it between a glance and a coffee.
    const double atFactorOne = Duration(Course(1.0));
    const double lowest = atFactorOne / kLongestDemo;
    const double highest = std::fmin(kHighestSpeedFactor, atFactorOne / kShortestDemo);
    if (!(factor >= lowest && factor <= highest)) {
      throw UsageError(Format("demo: --speed: '%s' is not between %.3g and %g (a demo of %.0f "
                              "minutes to %.0f s)",
                              text->c_str(), lowest, highest, kLongestDemo / 60,
                              std::ceil(atFactorOne / highest)),
                       "demo");
    }
  }
  const double watchdog = WatchdogOption(context, "demo");
  const std::string* pictureOption = context.arguments.Value("--svg");
  const std::filesystem::path picturePath = pictureOption ? *pictureOption : kDefaultPicture;
  // Opened first, so a path that cannot be written fails before the drive, not after.
  errno = 0;
  std::ofstream picture(picturePath, std::ios::binary | std::ios::trunc);
  if (!picture) throw CommandFailure(CannotWrite(picturePath, errno));
  PictureFile unfinished(picturePath);

  RobotSession session(context.global);
  RovikSerialWrapper::RCMotion& robot = session.Robot();
  const std::vector<Leg> legs = Course(factor);
  Print(
      Format("demo: a square of 1 m sides, then a half circle of 0.5 m radius, at %.2f m/s: "
             "about %.0f s\n",
             kCruiseSpeed * factor, std::ceil(Duration(legs))));

  session.SetWatchdog(watchdog);
  session.WheelsStarting();
  robot.WheelInit();
  robot.OdometryInit(kOdometryRate);
  Drive drive(session, *context.interruption, IsTerminal(stdout));
  const bool completed = drive.Run(legs);
  const bool stopped = session.StopWheels();
  const std::string how = stopped ? "wheels stopped" : session.StopFailure();
  // A reader that went away needs no message unless the wheels may still be turning.
  const auto interrupted = [&] {
    FlushOutput();
    if (!context.interruption->OutputGone()) {
      std::fprintf(stderr, "rovikctl: interrupted; %s\n", how.c_str());
    } else if (!stopped) {
      std::fprintf(stderr, "rovikctl: standard output was closed; %s\n", how.c_str());
    }
    return context.interruption->ExitStatus();
  };
  if (!completed) {
    if (IsTerminal(stdout) && !context.interruption->OutputGone()) Print("\n");
    return interrupted();
  }
  // The odometer's last passes still count the motion before the stop.
  if (context.interruption->WaitUntil(Clock::now() + ToDuration(kOdometerSettling))) {
    return interrupted();
  }
  // A course driven with failed exchanges shows nothing of the odometer.
  session.CheckAnswered(stopped ? "" : "the wheels may still be turning");
  drive.Sample();

  double x = 0;
  double y = 0;
  double theta = 0;
  robot.Position(x, y, theta);
  const RcmSim::SimulatedPose truth = session.Simulator()->TruePose();
  Print("odometer pose: " + FormatPose(x, y, theta) + "\n");
  Print("true pose:     " + FormatPose(truth.x, truth.y, truth.theta) + "\n");
  Print(Format("difference:    distance=%.4f m heading=%.4f rad\n",
               Printable(std::hypot(x - truth.x, y - truth.y)),
               Printable(WrapAngle(theta - truth.theta))));

  errno = 0;
  picture << DrawTrackPicture(drive.truePath, drive.odometerTrack);
  picture.close();
  if (!picture) throw CommandFailure(CannotWrite(picturePath, errno));
  unfinished.Keep();
  std::error_code error;
  const std::filesystem::path shown = std::filesystem::absolute(picturePath, error);
  Print("picture: " + (error ? picturePath : shown).string() + "\n");
  return kExitSuccess;
}

}  // namespace

Command DemoCommand() {
  Command command;
  command.name = "demo";
  command.synopsis = "[--trace] demo [--speed FACTOR] [--svg PATH] [--watchdog S]";
  command.summary = "drive the simulated robot around a course and draw its track";
  command.description =
      "Starts a simulated robot control module in this process (--port is refused:\n"
      "the demo compares the odometer with the simulator's true pose), starts the\n"
      "odometer at 50 updates per second and drives a square of 1 m sides, then a\n"
      "half circle of 0.5 m radius, showing each leg as it goes; about 23 s in all.\n"
      "At the end it prints the odometer's pose, the true pose and their\n"
      "difference, and writes an SVG picture of the odometer's track over the true\n"
      "path. Not on Windows, which has no pseudo-terminal for the simulator.\n"
      "  --speed FACTOR  drive FACTOR times as fast, from 0.0375 to 4 (a demo of\n"
      "                  10 minutes to 6 s)\n"
      "  --watchdog S    the driver stops the wheels when the demo has not\n"
      "                  commanded them for S seconds\n"
      "  --svg PATH      where to write the picture; default rovikctl-demo.svg in\n"
      "                  the current directory\n"
      "  --trace         print every packet and reply on standard output\n";
  command.options = {{"--speed", true}, {"--svg", true}, {"--watchdog", true}};
  command.catchesInterrupts = true;
  command.run = RunDemo;
  return command;
}

}  // namespace Rovikctl
