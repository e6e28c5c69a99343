// rcm-sim: runs a simulated robot control module until interrupted, so the
// driver and its tools can be tried without the robot.
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "ControlServer.h"
#include "ControlSocket.h"
#include "FaultCommand.h"
#include "FaultControl.h"
#include "PortLink.h"
#include "RcmSim/SimulatedRcm.h"

namespace {

// Serves both --help, on standard output, and every usage error, on standard error. Nothing ties
// it to the parser: an option or default changed in main, such as the one second of
// --return-after, must be changed here by hand.
constexpr const char* kUsage =
    "usage: rcm-sim [--trace] [--log] [--pace] [--link PATH]\n"
    "               [--control SOCKET [--return-after SECONDS]]\n"
    "       rcm-sim --serve HOST:PORT --dosdevices DIR\n"
    "Starts a simulated robot control module on a pseudo-terminal, prints the\n"
    "port to open on the first line of standard output (and each new port after\n"
    "a hangup or vanish on a line of its own) and runs until SIGINT, SIGTERM or\n"
    "SIGHUP.\n"
    "  --trace       print each packet and reply in hex on standard error\n"
    "  --log         print what the robot does on standard error, one line a\n"
    "                packet: each wheel's speed in m/s as it takes effect (forward\n"
    "                positive), each stop, drive power, each query and its answer\n"
    "  --pace        pace every byte as a 250000 baud line does (40 us a byte)\n"
    "  --link PATH   also publish the port as a symbolic link at PATH, removed on\n"
    "                exit, so that scripts can name the port before it exists; a\n"
    "                running rcm-sim holds the lock PATH.lock, and a link whose lock\n"
    "                nobody holds (its simulator was killed) is taken over\n"
    "  --control SOCKET\n"
    "                take faults on a Unix socket at SOCKET, one command a line,\n"
    "                each answered with one line, \"ok ...\" or \"error REASON\":\n"
    "                  silent SECONDS    no replies; those due meanwhile are dropped\n"
    "                  late MS SECONDS   every reply MS milliseconds late\n"
    "                  garble FRACTION SECONDS\n"
    "                                    that share of replies (0 to 1, spread\n"
    "                                    evenly) with a wrong check byte\n"
    "                  hangup            end the line now; PATH comes back on a new\n"
    "                                    line after --return-after (needs --link)\n"
    "                  vanish SECONDS    end the line and remove PATH for SECONDS,\n"
    "                                    then publish it on a new line (needs --link)\n"
    "                a fault given while one of its kind runs replaces it (hangup and\n"
    "                vanish are one kind); the robot keeps its state across new lines\n"
    "  --return-after SECONDS\n"
    "                how long a hangup keeps the line away (default 1)\n"
    "  --serve HOST:PORT\n"
    "                instead, serve the control channel on this loopback address\n"
    "                (port 0: any free one) and print the address as bound; each\n"
    "                connection creates a simulator of its own, linked as\n"
    "                DIR/comN for as long as the connection lasts\n"
    "  --dosdevices DIR\n"
    "                the dosdevices folder of the Wine prefix that --serve links into\n"
    "  --help        print this help\n"
    "  --version     print the version\n";

// Hands back 2 so that main can return the call directly; failures after the arguments are
// accepted exit with 1 instead.
int Usage(const std::string& problem) {
  std::fprintf(stderr, "rcm-sim: %s\n%s", problem.c_str(), kUsage);
  return 2;
}

// Splits "HOST:PORT"; false when it is not that.
bool SplitAddress(const std::string& address, std::string& host, std::uint16_t& port) {
  // The last colon splits, so a host may hold colons of its own: "::1:80" gives host "::1" and
  // port 80.
  const std::size_t colon = address.rfind(':');
  // Refuses a missing colon, an empty host as in ":80" and an empty port as in "localhost:".
  if (colon == std::string::npos || colon == 0 || colon + 1 == address.size()) return false;
  unsigned long number = 0;
  for (std::size_t i = colon + 1; i < address.size(); ++i) {
    if (address[i] < '0' || address[i] > '9') return false;
    number = number * 10 + static_cast<unsigned long>(address[i] - '0');
    // Tested after each digit, so the number never passes 655359 and cannot overflow however long
    // the text is. "65536" fails on its last digit, while "0" passes.
    if (number > 65535) return false;
  }
  // The outputs are written only once the whole text has passed, so a refused address leaves the
  // caller's values untouched.
  host = address.substr(0, colon);
  port = static_cast<std::uint16_t>(number);
  return true;
}

}  // namespace

// Reads the options, refuses combinations that do not fit, blocks the stop signals, then runs
// either the control channel or a single simulator until a signal comes. Exits with 0 after a
// signal or for --help and --version, 1 when the run fails and 2 for bad arguments.
int main(int argc, char** argv) {
  RcmSim::Options options;
  std::string serve;
  std::string dosdevices;
  std::string link;
  std::string control;
  std::string returnAfterText;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument == "--help" || argument == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (argument == "--version") {
      std::printf("rcm-sim %s\n", ROVIKDRIVE_VERSION);
      return 0;
    }
    if (argument == "--serve" || argument == "--dosdevices" || argument == "--link" ||
        argument == "--control" || argument == "--return-after") {
      // Empty values are refused here, so an empty string further down can only mean that the
      // option was not given. Anything else counts as the value, even text that looks like an
      // option: "--link --pace" takes "--pace" as the path.
      if (i + 1 == argc || argv[i + 1][0] == '\0') return Usage(argument + " needs a value");
      // The last branch catches whatever is left, so an option added to the condition above needs
      // its own branch here or its value lands in dosdevices.
      std::string& value = argument == "--serve"          ? serve
                           : argument == "--link"         ? link
                           : argument == "--control"      ? control
                           : argument == "--return-after" ? returnAfterText
                                                          : dosdevices;
      // Steps over the value so that the loop does not read it as an option. An option given twice
      // keeps its last value.
      value = argv[++i];
    } else if (argument == "--trace") {
      options.trace = [](const std::string& line) {
        std::fprintf(stderr, "%s\n", line.c_str());
        std::fflush(stderr);
      };
    } else if (argument == "--log") {
      options.log = [](const std::string& line) {
        std::fprintf(stderr, "rcm-sim: %s\n", line.c_str());
        std::fflush(stderr);
      };
    } else if (argument == "--pace") {
      options.paceAsWire = true;
    } else {
      return Usage("unknown option '" + argument + "'");
    }
  }
  std::string host;
  std::uint16_t port = 0;
  // True when exactly one of the two is given; both or neither pass.
  if (serve.empty() != dosdevices.empty()) return Usage("--serve and --dosdevices go together");
  if (!serve.empty() && !SplitAddress(serve, host, port)) {
    return Usage("--serve wants HOST:PORT, not '" + serve + "'");
  }
  // --return-after needs no mention: with --control it is refused here, and without it by the
  // check that follows.
  if (!serve.empty() &&
      (options.trace || options.log || options.paceAsWire || !link.empty() || !control.empty())) {
    return Usage(
        "--trace, --log, --pace, --link and --control are for a single simulator, not for "
        "--serve");
  }
  // Stands when --return-after is absent; given text must parse in full before it replaces this.
  RcmSim::FaultDuration returnAfter = std::chrono::seconds(1);
  if (!returnAfterText.empty()) {
    if (control.empty()) return Usage("--return-after is for the hangup that --control takes");
    const auto parsed = RcmSim::ParseSeconds(returnAfterText);
    if (!parsed) {
      return Usage("--return-after wants seconds up to 86400, such as 1 or 0.5, not '" +
                   returnAfterText + "'");
    }
    returnAfter = *parsed;
  }

  // Blocked before the simulator's thread starts, so that thread inherits the
  // mask and the signals reach sigwait below.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGHUP);
  // This call returns its error number instead of setting errno. The block covers both modes,
  // since the threads of either start later.
  if (const int error = pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr); error != 0) {
    std::fprintf(stderr, "rcm-sim: cannot block signals: %s\n", std::strerror(error));
    return 1;
  }

  // sigwait needs somewhere to put the signal's number. It is not read afterwards, so SIGINT,
  // SIGTERM and SIGHUP all end the run alike.
  int received = 0;
  try {
    if (!serve.empty()) {
      RcmSim::ControlServer server(host, port, dosdevices);
      std::printf("%s\n", server.Address().c_str());
      // A pipe or file makes standard output fully buffered, so without the flush a script reading
      // the address would wait until exit.
      std::fflush(stdout);
      // Carries an exception out of the serving thread, where letting it escape would end the
      // process through std::terminate. It is written before that thread ends and read only after
      // the join, so it needs no lock.
      std::exception_ptr failure;
      std::thread serving([&] {
        try {
          server.Run();
        } catch (...) {
          failure = std::current_exception();
          // Wakes the sigwait below so that the failure is reported.
          ::kill(::getpid(), SIGTERM);
        }
      });
      // A blocked signal stays pending, so a failure that raises SIGTERM before this wait begins
      // is still noticed. The error is kept for later, because returning before the join would
      // destroy a joinable thread and terminate the process.
      const int error = sigwait(&stopSignals, &received);
      // Must come before the join, which otherwise waits for a Run that nobody has told to end.
      server.Stop();
      serving.join();
      // Goes to the handler at the end of main, which prints the reason and returns 1; it takes
      // precedence over an error from sigwait.
      if (failure) std::rethrow_exception(failure);
      if (error != 0) {
        std::fprintf(stderr, "rcm-sim: sigwait: %s\n", std::strerror(error));
        return 1;
      }
      return 0;
    }
    RcmSim::SimulatedRcm rcm(options);
    std::unique_ptr<RcmSim::PortLink> published;
    // Stays null without --link, which FaultControl takes as the sign to refuse hangup and vanish.
    // A path that is already served throws here, before any port is printed.
    if (!link.empty()) published = std::make_unique<RcmSim::PortLink>(link, rcm.PortPath());
    // Declared after the simulator and the link, so that both outlive every command.
    std::unique_ptr<RcmSim::FaultControl> faults;
    // Declared after the fault control, so it is destroyed first and its callback never outlives
    // the object it points to.
    std::unique_ptr<RcmSim::ControlSocket> socket;
    if (!control.empty()) {
      faults = std::make_unique<RcmSim::FaultControl>(
          rcm, published.get(), returnAfter,
          [](const std::string& newPort) {
            std::printf("%s\n", newPort.c_str());
            std::fflush(stdout);
          },
          [](const std::string& line) {
            std::fprintf(stderr, "rcm-sim: %s\n", line.c_str());
            std::fflush(stderr);
          });
      // A plain pointer for the callback to copy; ownership stays with faults, which must not be
      // reset while the socket exists.
      RcmSim::FaultControl* handler = faults.get();
      socket = std::make_unique<RcmSim::ControlSocket>(
          control, [handler](std::string_view line) { return handler->Execute(line); });
    }
    // Printed once everything listens, so whoever reads it may connect at once.
    std::printf("%s\n", rcm.PortPath().c_str());
    std::fflush(stdout);
    // The signal is consumed here rather than delivered, so its default action does not kill the
    // process. Leaving the block then runs the destructors, and that is what removes the link and
    // its lock.
    if (const int error = sigwait(&stopSignals, &received); error != 0) {
      std::fprintf(stderr, "rcm-sim: sigwait: %s\n", std::strerror(error));
      return 1;
    }
  } catch (const std::exception& error) {
    // By now the objects built inside the try block are already destroyed, so a start that fails
    // after publishing the link has withdrawn it before this message appears.
    std::fprintf(stderr, "rcm-sim: %s\n", error.what());
    return 1;
  }
  return 0;
}
