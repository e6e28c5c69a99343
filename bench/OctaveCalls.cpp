// The RovikDrive class in Octave beside the C++ driver: an EncoderPosition call
// (two exchanges) and a Position call (no exchange, the odometer's pose under
// its lock). Both run in one Octave process, each on a simulated line of its
// own, the C++ calls from a benchmark plug-in, taking turns block by block, so
// that the process, the driver's lock and whatever the machine does meanwhile
// fall on both alike and each pair of neighbouring blocks gives one ratio.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "TestSupport/ChildProcess.h"

namespace {

constexpr int kEncoderBlocks = 200;  // a side's blocks, taking turns with the other's
constexpr int kEncoderCalls = 100;   // a block; each call is two exchanges
constexpr int kPositionBlocks = 20;
constexpr int kPositionCalls = 5000;  // a block
constexpr int kUntimedBlocks = 10;    // C++ only, without a reply time-out
constexpr int kWarmUpCalls = 200;
constexpr double kOdometerRate = 20;   // updates per second, on both sides, as a user runs it
constexpr int kReplyTimeoutMs = 1000;  // on both sides, the class's default
constexpr std::chrono::minutes kLongestRun(10);

// A block of calls through the class, leaving its microseconds per call in `o`.
std::string OctaveBlock(const std::string& call, int calls) {
  const std::string n = std::to_string(calls);
  return "t = tic; for k = 1:" + n + ", " + call + "; end; o = 1e6 * toc(t) / " + n + ";";
}

// `blocks` pairs of blocks, each printed as "<kind> <C++ us> <Octave us>";
// who goes first alternates, which cancels what the order itself costs.
std::string TakeTurns(const std::string& kind, const std::string& cppCall, const std::string& call,
                      int calls, int blocks) {
  const std::string octave = OctaveBlock(call, calls);
  const std::string cpp = "c = OctaveBenchLine('" + cppCall + "', " + std::to_string(calls) + ");";
  return "for b = 1:" + std::to_string(blocks) + "\n" +               //
         "  if mod(b, 2), " + cpp + " " + octave + "\n" +             //
         "  else, " + octave + " " + cpp + " end\n" +                 //
         "  printf('" + kind + " %.6f %.6f\\n', c, o);\n" + "end\n";  //
}

std::string Script() {
  const std::string rate = std::to_string(kOdometerRate);
  const std::string timeout = std::to_string(kReplyTimeoutMs);
  const std::string encoder = "[right, left] = r.EncoderPosition()";
  return std::string("addpath('" MATLAB_DIRECTORY "', '" BENCH_MEX_DIRECTORY "');\n") +
         "port = OctaveBenchLine('start', " + rate + ", " + timeout + ");\n" +
         "r = RovikDrive(port, 'StopOnClose', false, 'ReplyTimeout', " + timeout + ");\n" +
         "r.OdometryInit(" + rate + ");\n" + "OctaveBenchLine('encoder', " +
         std::to_string(kWarmUpCalls) + ");\n" + OctaveBlock(encoder, kWarmUpCalls) + "\n" +
         TakeTurns("e", "encoder", encoder, kEncoderCalls, kEncoderBlocks) +
         TakeTurns("p", "position", "[x, y, theta] = r.Position()", kPositionCalls,
                   kPositionBlocks) +
         "for b = 1:" + std::to_string(kUntimedBlocks) + "\n" +
         "  printf('u %.6f 0\\n', OctaveBenchLine('untimed', " + std::to_string(kEncoderCalls) +
         "));\n" + "end\n" +  //
         "r.close();\n" +     //
         "OctaveBenchLine('stop');\n";
}

struct Blocks {
  std::vector<double> cpp;
  std::vector<double> octave;
};

double Quantile(std::vector<double> values, double q) {
  std::sort(values.begin(), values.end());
  return values[static_cast<std::size_t>(q * static_cast<double>(values.size() - 1) + 0.5)];
}

void PrintRow(const char* call, const char* format, const Blocks& blocks) {
  std::vector<double> ratios;
  for (std::size_t i = 0; i < blocks.cpp.size(); ++i) {
    ratios.push_back(blocks.octave[i] / blocks.cpp[i]);
  }
  std::printf(format, call, Quantile(blocks.cpp, 0.5), Quantile(blocks.octave, 0.5),
              Quantile(ratios, 0.5), Quantile(ratios, 0.25), Quantile(ratios, 0.75),
              Quantile(ratios, 0), Quantile(ratios, 1));
}

}  // namespace

int main() {
  TestSupport::ChildOptions options;
  options.argv = {OCTAVE_CLI, "--no-window-system", "--norc", "--quiet", "--no-history", "--eval",
                  Script()};
  options.errorsIntoOutput = true;
  const TestSupport::ChildRun run = TestSupport::RunChild(std::move(options), kLongestRun);
  if (run.exitStatus != 0) throw std::runtime_error("Octave failed; it printed:\n" + run.output);

  Blocks encoder, position, untimed;
  std::istringstream lines(run.output);
  std::string kind;
  double cpp = 0, octave = 0;
  while (lines >> kind >> cpp >> octave) {
    Blocks& blocks = kind == "e" ? encoder : kind == "p" ? position : untimed;
    blocks.cpp.push_back(cpp);
    blocks.octave.push_back(octave);
  }
  if (encoder.cpp.size() != kEncoderBlocks || position.cpp.size() != kPositionBlocks ||
      untimed.cpp.size() != kUntimedBlocks) {
    throw std::runtime_error("Octave did not time every block; it printed:\n" + run.output);
  }

  std::printf(
      "Octave against C++: the RovikDrive class's calls beside RCMotion's in the same Octave\n"
      "process (from a benchmark plug-in), each on a simulated line of its own, each with its\n"
      "odometer at %.0f/s and a reply time-out of %d ms; the two take turns block by block\n"
      "(%d blocks of %d EncoderPosition calls and %d of %d Position calls each); times are\n"
      "medians of the blocks, ratios those of neighbouring blocks\n\n",
      kOdometerRate, kReplyTimeoutMs, kEncoderBlocks, kEncoderCalls, kPositionBlocks,
      kPositionCalls);
  std::printf(
      "| call                          | C++ (us) | Octave (us) | ratio | middle half |    all    "
      "|\n");
  std::printf(
      "|-------------------------------|---------:|------------:|------:|------------:|----------:|"
      "\n");
  PrintRow("EncoderPosition (2 exchanges)",
           "| %s | %8.1f | %11.1f | %5.3f | %5.3f-%5.3f | %4.2f-%4.2f |\n", encoder);
  PrintRow("Position (no exchange)       ",
           "| %s | %8.3f | %11.1f | %5.0f | %5.0f-%5.0f | %4.0f-%4.0f |\n", position);
  std::printf(
      "\nWithout a reply time-out (the C++ default), EncoderPosition takes %.1f us in C++.\n",
      Quantile(untimed.cpp, 0.5));
  std::printf("Goal: EncoderPosition from Octave within 1.1x of C++ (ratio <= 1.1)\n");
  return 0;
}
