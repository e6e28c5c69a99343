// The RovikDrive class in Octave beside the C++ driver: an EncoderPosition call
// (two exchanges) and a Position call (no exchange, the odometer's pose under
// its lock). Each side runs in a process of its own, as Octave does, on a
// simulator of its own; both start once and then take turns block by block,
// each block timed on its side, so that whatever the machine does meanwhile
// falls on both alike and each pair of neighbouring blocks gives one ratio.
#include <RovikDrive/RCMotion.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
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

constexpr int kEncoderBlocks = 40;  // a side's blocks, taking turns with the other's
constexpr int kEncoderCalls = 250;  // a block; each call is two exchanges
constexpr int kPositionBlocks = 20;
constexpr int kPositionCalls = 5000;  // a block
constexpr int kUntimedBlocks = 10;    // C++ only, without a reply time-out
constexpr int kWarmUpCalls = 200;
constexpr double kOdometerRate = 20;  // updates per second, on both sides, as a user runs it
constexpr std::uint32_t kReplyTimeoutMs = 1000;
constexpr std::chrono::seconds kLongestStart(60);
constexpr std::chrono::seconds kLongestBlock(60);

// What a side is asked to do next, one byte on its request pipe.
constexpr char kEncoderBlock = 'e';
constexpr char kPositionBlock = 'p';
constexpr char kUntimedBlock = 'u';
constexpr char kQuit = 'q';

double MicrosPerCall(Clock::time_point begin, int calls) {
  return std::chrono::duration<double, std::micro>(Clock::now() - begin).count() / calls;
}

// The C++ side: waits for each request, runs the block and prints
// "<microseconds per call> <request> <number>".
int CppClient(const char* requests, const char* port) {
  const int fd = open(requests, O_RDWR | O_CLOEXEC);
  if (fd < 0) throw std::runtime_error(std::string("cannot open ") + requests);
  RCMotion motion;
  // The class's default, so that both sides wait for replies the same way.
  motion.SetReplyTimeout(kReplyTimeoutMs);
  if (!motion.RCMInit(port)) throw std::runtime_error(std::string("RCMInit failed on ") + port);
  motion.OdometryInit(kOdometerRate);
  std::int32_t right = 0;
  std::int32_t left = 0;
  for (int i = 0; i < kWarmUpCalls; ++i) motion.EncoderPosition(right, left);
  std::printf("ready\n");
  std::fflush(stdout);
  for (int block = 0;; ++block) {
    char request = kQuit;
    if (read(fd, &request, 1) != 1 || request == kQuit) break;
    double micros = 0;
    const auto begin = Clock::now();
    if (request == kPositionBlock) {
      double x = 0, y = 0, theta = 0;
      for (int i = 0; i < kPositionCalls; ++i) motion.Position(x, y, theta);
      micros = MicrosPerCall(begin, kPositionCalls);
    } else {
      motion.SetReplyTimeout(request == kUntimedBlock ? 0 : kReplyTimeoutMs);
      for (int i = 0; i < kEncoderCalls; ++i) motion.EncoderPosition(right, left);
      micros = MicrosPerCall(begin, kEncoderCalls);
    }
    std::printf("%.6f %c %d\n", micros, request, block);
    std::fflush(stdout);
  }
  close(fd);
  return 0;
}

// The same loop in Octave, through the class as a user calls it.
std::string OctaveClient(const std::string& requests, const std::string& port) {
  const std::string e = std::to_string(kEncoderCalls);
  const std::string p = std::to_string(kPositionCalls);
  return "addpath('" MATLAB_DIRECTORY
         "');\n"
         "requests = fopen('" +
         requests +
         "', 'r+');\n"
         "r = RovikDrive('" +
         port +
         "', 'StopOnClose', false);\n"
         "r.OdometryInit(" +
         std::to_string(kOdometerRate) +
         ");\n"
         "for k = 1:" +
         std::to_string(kWarmUpCalls) +
         ", [right, left] = r.EncoderPosition(); end\n"
         "printf('ready\\n'); fflush(stdout);\n"
         "block = 0;\n"
         "while true\n"
         "  request = fread(requests, 1, 'char=>char');\n"
         "  if isempty(request) || request == 'q', break; end\n"
         "  t = tic;\n"
         "  if request == 'p'\n"
         "    for k = 1:" +
         p +
         ", [x, y, theta] = r.Position(); end\n"
         "    micros = 1e6 * toc(t) / " +
         p +
         ";\n"
         "  else\n"
         "    for k = 1:" +
         e +
         ", [right, left] = r.EncoderPosition(); end\n"
         "    micros = 1e6 * toc(t) / " +
         e +
         ";\n"
         "  end\n"
         "  printf('%.6f %c %d\\n', micros, request, block); fflush(stdout);\n"
         "  block = block + 1;\n"
         "end\n"
         "r.close();\n";
}

std::string Executable() {
  char path[4096];
  const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
  if (length <= 0) throw std::runtime_error("cannot find this program's own path");
  return std::string(path, static_cast<std::size_t>(length));
}

// One side as the benchmark sees it: a child process and its request pipe.
class Side {
 public:
  Side(std::string sideName, const std::string& requests, std::vector<std::string> argv)
      : name(std::move(sideName)), child(Options(std::move(argv))) {
    if (!child.WaitForOutput("ready\n", kLongestStart)) Fail("did not start");
    // The child holds the pipe open, so this open does not wait.
    fd = open(requests.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) Fail("has no request pipe");
  }
  ~Side() {
    if (fd >= 0) {
      const char quit = kQuit;
      static_cast<void>(write(fd, &quit, 1));
      close(fd);
    }
    child.Finish(kLongestStart);
  }
  Side(const Side&) = delete;
  Side& operator=(const Side&) = delete;

  // The answer ends with the block's tag, so once the tag is in, so is the number.
  double Block(char request) {
    if (write(fd, &request, 1) != 1) Fail("cannot be asked");
    const std::string tag = " " + std::string(1, request) + " " + std::to_string(blocks++) + "\n";
    if (!child.WaitForOutput(tag, kLongestBlock)) Fail("did not answer");
    const std::string& output = child.SoFar().output;
    const std::size_t line = output.rfind('\n', output.rfind(tag)) + 1;
    return std::strtod(output.c_str() + line, nullptr);
  }

 private:
  static TestSupport::ChildOptions Options(std::vector<std::string> argv) {
    TestSupport::ChildOptions options;
    options.argv = std::move(argv);
    return options;
  }
  [[noreturn]] void Fail(const std::string& what) const {
    const TestSupport::ChildRun& run = child.SoFar();
    throw std::runtime_error("the " + name + " side " + what + "; it printed:\n" + run.output +
                             run.errors);
  }

  std::string name;
  TestSupport::ChildProcess child;
  int fd = -1;
  int blocks = 0;
};

double Quantile(std::vector<double> values, double q) {
  std::sort(values.begin(), values.end());
  return values[static_cast<std::size_t>(q * static_cast<double>(values.size() - 1) + 0.5)];
}

// Alternating who goes first cancels what the order itself costs.
std::pair<std::vector<double>, std::vector<double>> TakeTurns(Side& cpp, Side& octave, char request,
                                                              int blocks) {
  std::vector<double> cppMicros, octaveMicros;
  for (int block = 0; block < blocks; ++block) {
    if (block % 2 == 0) cppMicros.push_back(cpp.Block(request));
    octaveMicros.push_back(octave.Block(request));
    if (block % 2 != 0) cppMicros.push_back(cpp.Block(request));
  }
  return {cppMicros, octaveMicros};
}

void PrintRow(const char* call, const char* format, const std::vector<double>& cpp,
              const std::vector<double>& octave) {
  std::vector<double> ratios;
  for (std::size_t i = 0; i < cpp.size(); ++i) ratios.push_back(octave[i] / cpp[i]);
  std::printf(format, call, Quantile(cpp, 0.5), Quantile(octave, 0.5), Quantile(ratios, 0.5),
              Quantile(ratios, 0.25), Quantile(ratios, 0.75), Quantile(ratios, 0),
              Quantile(ratios, 1));
}

// The two request pipes, in a folder of their own that goes on every way out.
class RequestPipes {
 public:
  RequestPipes() {
    std::string pattern = (std::filesystem::temp_directory_path() / "octave-calls-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
      throw std::runtime_error("cannot make a folder for the request pipes: " +
                               std::string(std::strerror(errno)));
    }
    folder = pattern;
    cpp = (folder / "cpp").string();
    octave = (folder / "octave").string();
    for (const std::string* path : {&cpp, &octave}) {
      if (mkfifo(path->c_str(), 0600) != 0) {
        const std::string reason = std::strerror(errno);
        std::filesystem::remove_all(folder);
        throw std::runtime_error("cannot make " + *path + ": " + reason);
      }
    }
  }
  ~RequestPipes() { std::filesystem::remove_all(folder); }
  RequestPipes(const RequestPipes&) = delete;
  RequestPipes& operator=(const RequestPipes&) = delete;

  std::string cpp;
  std::string octave;

 private:
  std::filesystem::path folder;
};

}  // namespace

int main(int argc, char* argv[]) {
  if (argc == 4 && std::string(argv[1]) == "--client") return CppClient(argv[2], argv[3]);

  std::vector<double> cppEncoder, octaveEncoder, cppPosition, octavePosition, untimed;
  {
    const RequestPipes pipes;
    RcmSim::SimulatedRcm cppSim;
    RcmSim::SimulatedRcm octaveSim;
    {
      Side cpp("C++", pipes.cpp, {Executable(), "--client", pipes.cpp, cppSim.PortPath()});
      Side octave("Octave", pipes.octave,
                  {OCTAVE_CLI, "--no-window-system", "--norc", "--quiet", "--no-history", "--eval",
                   OctaveClient(pipes.octave, octaveSim.PortPath())});
      std::tie(cppEncoder, octaveEncoder) = TakeTurns(cpp, octave, kEncoderBlock, kEncoderBlocks);
      std::tie(cppPosition, octavePosition) =
          TakeTurns(cpp, octave, kPositionBlock, kPositionBlocks);
      for (int block = 0; block < kUntimedBlocks; ++block) {
        untimed.push_back(cpp.Block(kUntimedBlock));
      }
    }
    for (const RcmSim::SimulatedRcm* sim : {&cppSim, &octaveSim}) {
      if (!sim->Faults().empty()) {
        throw std::runtime_error("a simulator saw " + sim->Faults().front());
      }
    }
  }

  std::printf(
      "Octave against C++: the RovikDrive class's calls beside RCMotion's, each side in a\n"
      "process of its own on a simulated line of its own, the odometer at %.0f/s and a reply\n"
      "time-out of %u ms on both; the sides take turns, block by block (%d blocks of %d\n"
      "EncoderPosition calls, %d of %d Position calls, each side); times are medians of the\n"
      "blocks, ratios those of neighbouring blocks\n\n",
      kOdometerRate, kReplyTimeoutMs, kEncoderBlocks, kEncoderCalls, kPositionBlocks,
      kPositionCalls);
  std::printf(
      "| call                          | C++ (us) | Octave (us) | ratio | middle half |    all    "
      "|\n");
  std::printf(
      "|-------------------------------|---------:|------------:|------:|------------:|----------:|"
      "\n");
  PrintRow("EncoderPosition (2 exchanges)",
           "| %s | %8.1f | %11.1f | %5.3f | %5.3f-%5.3f | %4.2f-%4.2f |\n", cppEncoder,
           octaveEncoder);
  PrintRow("Position (no exchange)       ",
           "| %s | %8.3f | %11.1f | %5.0f | %5.0f-%5.0f | %4.0f-%4.0f |\n", cppPosition,
           octavePosition);
  std::vector<double> extra;
  for (std::size_t i = 0; i < cppEncoder.size(); ++i)
    extra.push_back(octaveEncoder[i] - cppEncoder[i]);
  std::printf(
      "\nWhat Octave adds to an EncoderPosition call: %.1f us (middle half %.1f to %.1f),\n"
      "the median of neighbouring blocks' differences.\n",
      Quantile(extra, 0.5), Quantile(extra, 0.25), Quantile(extra, 0.75));
  std::printf("Without a reply time-out (the C++ default), EncoderPosition takes %.1f us in C++.\n",
              Quantile(untimed, 0.5));
  std::printf("Goal: EncoderPosition from Octave within 1.1x of C++ (ratio <= 1.1)\n");
  return 0;
}
