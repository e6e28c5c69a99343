// rovikctl latency: the round trip of encoder queries beside the wire's time.
#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "RovikDrive/Ports.h"
#include "check/Check.h"
#include "cli/Command.h"
#include "cli/Interruption.h"
#include "cli/Output.h"
#include "session/RobotSession.h"

namespace Rovikctl {

namespace {

// Times a run of encoder queries and prints the spread of their round trips. RunLatency settles
// --count, opens the session and collects one time per pass in a vector, which must be sorted
// before Percentile, front() and back() read it. A high median adds advice on the adapter's
// latency timer. An interruption ends the run with no figures printed. LatencyCommand ties
// RunLatency to its name, option and help text.
constexpr long kDefaultCount = 100;
// Also written as digits in the usage error and the help text, so the three change together.
constexpr long kLargestCount = 100000;

// The nearest-rank percentile of sorted samples.
std::uint64_t Percentile(const std::vector<std::uint64_t>& sorted, double fraction) {
  // With 100 samples, 0.99 gives rank 99 and so index 98; with 3 samples, 2.97 rounds up to rank
  // 3, the largest. The vector must not be empty.
  const auto rank =
      static_cast<std::size_t>(std::ceil(fraction * static_cast<double>(sorted.size())));
  // Ranks count from 1 and indexes from 0; the max keeps a fraction of 0 from wrapping below the
  // first element.
  return sorted[std::max<std::size_t>(rank, 1) - 1];
}

int RunLatency(const CommandContext& context) {
  long count = kDefaultCount;
  if (const std::string* text = context.arguments.Value("--count")) {
    const double number = ParseNumber(*text, "latency", "--count");
    // Written as a negated range so that NaN, which fails both comparisons, is refused too; the
    // floor test then refuses 2.5.
    if (!(number >= 1 && number <= kLargestCount) || number != std::floor(number)) {
      throw UsageError("latency: --count: '" + *text + "' is not a whole number from 1 to 100000",
                       "latency");
    }
    count = static_cast<long>(number);
  }

  RobotSession session(context.global);
  std::vector<std::uint64_t> micros;
  micros.reserve(static_cast<std::size_t>(count));
  for (long i = 0; i < count; ++i) {
    // A deadline of now makes this a look for a signal between queries rather than a pause.
    if (context.interruption->WaitUntil(std::chrono::steady_clock::now())) {
      FlushOutput();
      if (!context.interruption->OutputGone()) {
        std::fprintf(stderr, "rovikctl: interrupted after %zu queries\n", micros.size());
      }
      return context.interruption->ExitStatus();
    }
    RovikSerialWrapper::EncoderCount right = 0;
    RovikSerialWrapper::EncoderCount left = 0;
    session.Robot().EncoderPosition(right, left);
    // Comes before the push, so that a query that failed does not add a stale time to the samples.
    session.CheckAnswered();
    // Each call is two queries; the second one's round trip is this sample.
    micros.push_back(session.Robot().Statistics().lastRoundTripMicros);
  }
  std::sort(micros.begin(), micros.end());
  const std::uint64_t median = Percentile(micros, 0.5);
  Print(Format("%ld encoder queries on %s, round trip from the write to the whole reply:\n", count,
               session.Port().c_str()));
  Print(Format("  min %" PRIu64 " us  median %" PRIu64 " us  p99 %" PRIu64 " us  max %" PRIu64
               " us\n",
               micros.front(), median, Percentile(micros, 0.99), micros.back()));
  Print(Format("  the same bytes at 250000 baud: %.0f us (4 out, 6 back)\n", kQueryWireMicros));
  // Well above the wire and the host's own delay: an adapter holds replies back,
  // as an FTDI adapter's 16 ms timer does unless it is lowered.
  if (static_cast<double>(median) > kSlowRoundTripMicros) {
    Print(
        Format("  the median points at a USB serial adapter's latency timer (16 ms by default\n"
               "  on FTDI adapters), which holds back every short reply; %s\n",
               RovikSerialWrapper::LatencyTimerHint(session.Port()).c_str()));
  }
  return kExitSuccess;
}

}  // namespace

Command LatencyCommand() {
  Command command;
  command.name = "latency";
  command.synopsis = "latency [--count N]";
  command.summary = "measure the round trip of an encoder query";
  command.description =
      "Sends N encoder position queries (default 100) one after the other and\n"
      "prints the minimum, median, 99th percentile and maximum round trip, from\n"
      "the start of the write to the whole reply, beside the time the same bytes\n"
      "take on a 250000 baud line. Says when the median points at a USB serial\n"
      "adapter's latency timer, and how to lower it.\n"
      "  --count N      queries to send, 1 to 100000\n";
  command.options = {{"--count", true}};
  command.takesPort = true;
  command.catchesInterrupts = true;
  command.printsResult = true;
  command.run = RunLatency;
  return command;
}

}  // namespace Rovikctl
