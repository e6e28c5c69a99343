// hid-sim: runs a command among simulated sensor boards.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <set>
#include <string>
#include <vector>

#include "SensorBoardSim/BoardArgument.h"
#include "SensorBoardSim/HidSandbox.h"

namespace {

// Bad arguments end with 2 and an exception from the sandbox with 1; otherwise the command's own
// status is passed on, so the command may produce either number too.
constexpr int kUsageStatus = 2;
constexpr unsigned long kMaxReportIntervalMs = 3600000;  // an hour

void PrintUsage(std::FILE* out) {
  std::fprintf(out,
               "usage: hid-sim [--board INDEX:VENDOR:PRODUCT:REPORT[:OPTION]...]... "
               "[--no-hid-class] [--report-access] [--report-interval MS] [--control SOCKET] "
               "-- COMMAND [ARGUMENT]...\n"
               "  VENDOR, PRODUCT and REPORT in hexadecimal; OPTION: unnumbered, "
               "no-device-name, unopenable, no-attributes, read-fails, silent\n"
               "  --report-interval MS: each board sends its report every MS milliseconds "
               "(default 20); a read waits for the next\n"
               "  --control SOCKET: a Unix socket taking 'remove INDEX' and 'add INDEX', one a "
               "line, while the command runs; answers 'ok' or 'error WHY'\n"
               "  example: hid-sim --board 0:DEEE:0302:010A80FF00 -- octave-cli\n"
               "  hid-sim --help | --version: print this help or the version\n");
}

}  // namespace

int main(int argc, char* argv[]) {
  std::vector<SensorBoardSim::SimulatedBoard> boards;
  // The index names a board's hidraw entries, so two boards cannot share one; insert reports a
  // repeated index through its second member.
  std::set<unsigned> indices;
  SensorBoardSim::SandboxOptions options;
  options.captureOutput = false;
  bool reportAccess = false;
  int argument = 1;
  // Only the first "--" ends the options; a later one belongs to the command. Options that take a
  // value step `argument` forward themselves, so the value is not read as a flag.
  for (; argument < argc && std::strcmp(argv[argument], "--") != 0; ++argument) {
    const std::string flag = argv[argument];
    if (flag == "--help" || flag == "-h") {
      PrintUsage(stdout);
      return 0;
    }
    if (flag == "--version") {
      std::printf("hid-sim %s\n", ROVIKDRIVE_VERSION);
      return 0;
    }
    if (flag == "--board" && argument + 1 < argc) {
      SensorBoardSim::SimulatedBoard board;
      std::string error;
      if (!SensorBoardSim::ParseBoardArgument(argv[++argument], board, error)) {
        std::fprintf(stderr, "hid-sim: %s\n", error.c_str());
        return kUsageStatus;
      }
      if (!indices.insert(board.index).second) {
        std::fprintf(stderr, "hid-sim: two boards at index %u\n", board.index);
        return kUsageStatus;
      }
      boards.push_back(board);
    } else if (flag == "--no-hid-class") {
      options.hidClassPresent = false;
    } else if (flag == "--report-access") {
      reportAccess = true;
    } else if (flag == "--report-interval" && argument + 1 < argc) {
      const std::string text = argv[++argument];
      char* end = nullptr;
      const unsigned long interval = std::strtoul(text.c_str(), &end, 10);
      // "20ms" is refused because parsing stops at 'm', "0" because it is below 1. strtoul wraps
      // "-5" to a huge number and returns the largest one on overflow, so both fail the upper
      // limit.
      if (text.empty() || *end != '\0' || interval < 1 || interval > kMaxReportIntervalMs) {
        std::fprintf(stderr,
                     "hid-sim: bad report interval \"%s\"; give milliseconds from 1 to %lu\n",
                     text.c_str(), kMaxReportIntervalMs);
        return kUsageStatus;
      }
      options.reportIntervalMs = static_cast<unsigned>(interval);
    } else if (flag == "--control" && argument + 1 < argc) {
      options.controlSocket = argv[++argument];
    } else if (flag == "--report-interval" || flag == "--control") {
      std::fprintf(stderr, "hid-sim: %s needs a value\n", flag.c_str());
      PrintUsage(stderr);
      return kUsageStatus;
    } else if (flag == "--board") {
      std::fprintf(stderr, "hid-sim: --board needs a board description\n");
      PrintUsage(stderr);
      return kUsageStatus;
    } else {
      std::fprintf(stderr, "hid-sim: unknown option '%s'\n", flag.c_str());
      PrintUsage(stderr);
      return kUsageStatus;
    }
  }
  // `argument` stands at "--", or at argc if there was none. For "hid-sim -- ls" argc is 3 and the
  // test is 2 >= 3, so the run goes on; for "hid-sim --" it is 2 >= 2 and stops here.
  if (argument + 1 >= argc) {
    std::fprintf(stderr, "hid-sim: no command given after '--'\n");
    PrintUsage(stderr);
    return kUsageStatus;
  }
  const std::vector<std::string> command(argv + argument + 1, argv + argc);
  try {
    const SensorBoardSim::SandboxRun run = RunAmongBoards(boards, command, options);
    // The accesses are known only once the command has ended. They go to stderr, which leaves
    // stdout to the command's own output.
    if (reportAccess) {
      for (const SensorBoardSim::FileAccess& access : run.accesses) {
        std::fprintf(stderr, "hid-sim: %s\n", Describe(access).c_str());
      }
    }
    return run.exitStatus;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "hid-sim: %s\n", error.what());
    return 1;
  }
}
