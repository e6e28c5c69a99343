// rcm-sim: runs a simulated robot control module until interrupted, so the
// driver and its tools can be tried without the robot.
#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include "RcmSim/SimulatedRcm.h"

namespace {

constexpr const char* kUsage =
    "usage: rcm-sim [--trace] [--pace]\n"
    "Starts a simulated robot control module on a pseudo-terminal, prints the\n"
    "port to open on the first line of standard output and runs until SIGINT\n"
    "or SIGTERM.\n"
    "  --trace  print each packet and reply in hex on standard error\n"
    "  --pace   pace every byte as a 250000 baud line does (40 us a byte)\n"
    "  --help   print this help\n";

}  // namespace

int main(int argc, char** argv) {
  RcmSim::Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument == "--help" || argument == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (argument == "--trace") {
      options.trace = [](const std::string& line) {
        std::fprintf(stderr, "%s\n", line.c_str());
        std::fflush(stderr);
      };
    } else if (argument == "--pace") {
      options.paceAsWire = true;
    } else {
      std::fprintf(stderr, "rcm-sim: unknown option '%s'\n%s", argument.c_str(), kUsage);
      return 2;
    }
  }

  // Blocked before the simulator's thread starts, so that thread inherits the
  // mask and the signals reach sigwait below.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  if (const int error = pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr); error != 0) {
    std::fprintf(stderr, "rcm-sim: cannot block signals: %s\n", std::strerror(error));
    return 1;
  }

  try {
    RcmSim::SimulatedRcm rcm(options);
    std::printf("%s\n", rcm.PortPath().c_str());
    std::fflush(stdout);
    int received = 0;
    if (const int error = sigwait(&stopSignals, &received); error != 0) {
      std::fprintf(stderr, "rcm-sim: sigwait: %s\n", std::strerror(error));
      return 1;
    }
  } catch (const std::exception& error) {
    std::fprintf(stderr, "rcm-sim: %s\n", error.what());
    return 1;
  }
  return 0;
}
