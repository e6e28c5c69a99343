// The RovikDrive class in Octave beside the C++ driver on the same simulated
// line: a Position call (no exchange, the odometer's pose under its lock) and
// an EncoderPosition call (two exchanges). The two sides take turns round by
// round on one simulator, each timing a batch of calls, so whatever the
// machine does meanwhile falls on both alike.
#include <RovikDrive/RCMotion.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "RcmSim/SimulatedRcm.h"
#include "TestSupport/ChildProcess.h"

namespace {

using Clock = std::chrono::steady_clock;
using RovikSerialWrapper::RCMotion;

constexpr int kRounds = 5;
constexpr int kEncoderCalls = 5000;    // a round's batch; each call is two exchanges
constexpr int kPositionCalls = 50000;  // a round's batch
constexpr int kWarmUpCalls = 200;
constexpr double kOdometerRate = 20;  // updates per second, on both sides, as a user runs it
constexpr std::uint32_t kReplyTimeoutMs = 1000;
constexpr std::chrono::minutes kLongestRun(10);  // a program this benchmark runs

struct Round {
  double encoderMicros;             // per EncoderPosition call
  double positionMicros;            // per Position call
  double untimedEncoderMicros = 0;  // C++ only: EncoderPosition without a reply time-out
};

Round InCpp(const std::string& port) {
  RCMotion motion;
  // The class's default, so that both sides wait for replies the same way.
  motion.SetReplyTimeout(kReplyTimeoutMs);
  if (!motion.RCMInit(port.c_str())) throw std::runtime_error("RCMInit failed on " + port);
  motion.OdometryInit(kOdometerRate);
  std::int32_t right = 0;
  std::int32_t left = 0;
  for (int i = 0; i < kWarmUpCalls; ++i) motion.EncoderPosition(right, left);
  auto begin = Clock::now();
  for (int i = 0; i < kEncoderCalls; ++i) motion.EncoderPosition(right, left);
  const double encoder =
      std::chrono::duration<double, std::micro>(Clock::now() - begin).count() / kEncoderCalls;
  double x = 0;
  double y = 0;
  double theta = 0;
  begin = Clock::now();
  for (int i = 0; i < kPositionCalls; ++i) motion.Position(x, y, theta);
  const double position =
      std::chrono::duration<double, std::micro>(Clock::now() - begin).count() / kPositionCalls;
  // The C++ default, for what the time-out itself costs.
  motion.SetReplyTimeout(0);
  begin = Clock::now();
  for (int i = 0; i < kEncoderCalls; ++i) motion.EncoderPosition(right, left);
  const double untimed =
      std::chrono::duration<double, std::micro>(Clock::now() - begin).count() / kEncoderCalls;
  return {encoder, position, untimed};
}

// Runs a program and reads what it printed, errors included.
std::string Run(std::vector<std::string> arguments) {
  TestSupport::ChildOptions options;
  options.argv = std::move(arguments);
  options.errorsIntoOutput = true;
  const std::string program = options.argv[0];
  const TestSupport::ChildRun run = TestSupport::RunChild(std::move(options), kLongestRun);
  if (run.exitStatus != 0) {
    throw std::runtime_error(program + " failed; it printed:\n" + run.output + run.errors);
  }
  return run.output;
}

Round InOctave(const std::string& port) {
  const std::string script = "addpath('" MATLAB_DIRECTORY
                             "');\n"
                             "r = RovikDrive('" +
                             port + "', 'StopOnClose', false);\n" + "r.OdometryInit(" +
                             std::to_string(kOdometerRate) + ");\n" +
                             "for k = 1:" + std::to_string(kWarmUpCalls) +
                             ", [right, left] = r.EncoderPosition(); end\n"
                             "t = tic; for k = 1:" +
                             std::to_string(kEncoderCalls) +
                             ", [right, left] = r.EncoderPosition(); end; encoder = toc(t);\n"
                             "t = tic; for k = 1:" +
                             std::to_string(kPositionCalls) +
                             ", [x, y, theta] = r.Position(); end; position = toc(t);\n"
                             "printf('%.6f %.6f\\n', 1e6 * encoder / " +
                             std::to_string(kEncoderCalls) + ", 1e6 * position / " +
                             std::to_string(kPositionCalls) + ");\n";
  std::istringstream numbers(Run(
      {OCTAVE_CLI, "--no-window-system", "--norc", "--quiet", "--no-history", "--eval", script}));
  Round round{};
  if (!(numbers >> round.encoderMicros >> round.positionMicros)) {
    throw std::runtime_error("no timings from Octave");
  }
  return round;
}

std::string Executable() {
  char path[4096];
  const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
  if (length <= 0) throw std::runtime_error("cannot find this program's own path");
  return std::string(path, static_cast<std::size_t>(length));
}

// The C++ side in a process of its own, as Octave is: an exchange then costs
// the same switches between the client's process and the simulator's on both.
Round InCppProcess(const std::string& port) {
  std::istringstream numbers(Run({Executable(), "--client", port}));
  Round round{};
  if (!(numbers >> round.encoderMicros >> round.positionMicros >> round.untimedEncoderMicros)) {
    throw std::runtime_error("no timings from the C++ client");
  }
  return round;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// The least and the largest of each round's Octave figure over its C++ one:
// the spread that the medians hide.
std::pair<double, double> RatioRange(const std::vector<double>& octave,
                                     const std::vector<double>& cpp) {
  std::vector<double> ratios;
  for (std::size_t i = 0; i < octave.size(); ++i) ratios.push_back(octave[i] / cpp[i]);
  const auto [least, most] = std::minmax_element(ratios.begin(), ratios.end());
  return {*least, *most};
}

}  // namespace

int main(int argc, char* argv[]) {
  if (argc == 3 && std::string(argv[1]) == "--client") {
    const Round round = InCpp(argv[2]);
    std::printf("%.6f %.6f %.6f\n", round.encoderMicros, round.positionMicros,
                round.untimedEncoderMicros);
    return 0;
  }
  RcmSim::SimulatedRcm sim;
  std::vector<double> cppEncoder, cppPosition, octaveEncoder, octavePosition, cppUntimed;
  for (int round = 0; round < kRounds; ++round) {
    // Alternating who goes first cancels what the order itself costs.
    for (int side = 0; side < 2; ++side) {
      const bool cpp = (round + side) % 2 == 0;
      const Round r = cpp ? InCppProcess(sim.PortPath()) : InOctave(sim.PortPath());
      (cpp ? cppEncoder : octaveEncoder).push_back(r.encoderMicros);
      (cpp ? cppPosition : octavePosition).push_back(r.positionMicros);
      if (cpp) cppUntimed.push_back(r.untimedEncoderMicros);
    }
  }
  if (!sim.Faults().empty()) throw std::runtime_error("the simulator saw " + sim.Faults().front());

  std::printf(
      "Octave against C++: the RovikDrive class's calls beside RCMotion's on the same simulated\n"
      "line, each in a process of its own, the odometer at %.0f/s and a reply time-out of %u ms\n"
      "on both sides; %d rounds each, medians of the rounds' averages (%d EncoderPosition and\n"
      "%d Position calls a round)\n\n",
      kOdometerRate, kReplyTimeoutMs, kRounds, kEncoderCalls, kPositionCalls);
  std::printf(
      "| call                          | C++ (us) | Octave (us) | ratio | rounds' ratios |\n");
  std::printf(
      "|-------------------------------|---------:|------------:|------:|---------------:|\n");
  const double encoderCpp = Median(cppEncoder);
  const double encoderOctave = Median(octaveEncoder);
  const double positionCpp = Median(cppPosition);
  const double positionOctave = Median(octavePosition);
  const auto [encoderLeast, encoderMost] = RatioRange(octaveEncoder, cppEncoder);
  const auto [positionLeast, positionMost] = RatioRange(octavePosition, cppPosition);
  std::printf("| EncoderPosition (2 exchanges) | %8.1f | %11.1f | %5.2f |    %5.2f-%5.2f |\n",
              encoderCpp, encoderOctave, encoderOctave / encoderCpp, encoderLeast, encoderMost);
  std::printf("| Position (no exchange)        | %8.3f | %11.1f | %5.0f |    %5.0f-%5.0f |\n",
              positionCpp, positionOctave, positionOctave / positionCpp, positionLeast,
              positionMost);
  std::printf(
      "\nWithout a reply time-out (the C++ default), EncoderPosition takes %.1f us in C++.\n",
      Median(cppUntimed));
  std::printf("Goal: EncoderPosition from Octave within 1.1x of C++ (ratio <= 1.1)\n");
  return 0;
}
