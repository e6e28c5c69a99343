// rovikctl latency: the round trip of encoder queries beside the wire's time.
#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "Command.h"
#include "Interruption.h"
#include "LatencyTimer.h"
#include "Output.h"
#include "RobotSession.h"

namespace Rovikctl {

namespace {

constexpr long kDefaultCount = 100;
constexpr long kLargestCount = 100000;
constexpr double kBitsPerByte = 10;    // 8N1: a start bit, 8 data bits, a stop bit
constexpr double kBaud = 250000;       // bits per second
constexpr double kQueryBytesOut = 4;   // an encoder position query
constexpr double kQueryBytesBack = 6;  // status, checksum, a 32-bit count
// A median this far above the wire's time is the adapter holding replies back:
// an FTDI adapter's timer is 16 ms unless lowered; the host adds well under 1 ms.
constexpr double kLatencyTimerSuspectMicros = 4000;

// The nearest-rank percentile of sorted samples.
std::uint64_t Percentile(const std::vector<std::uint64_t>& sorted, double fraction) {
  const auto rank =
      static_cast<std::size_t>(std::ceil(fraction * static_cast<double>(sorted.size())));
  return sorted[std::max<std::size_t>(rank, 1) - 1];
}

}  // namespace

int RunLatency(const CommandContext& context) {
  long count = kDefaultCount;
  if (const std::string* text = context.arguments.Value("--count")) {
    const double number = ParseNumber(*text, "latency", "--count");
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
    if (context.interruption->WaitUntil(std::chrono::steady_clock::now())) {
      FlushOutput();
      std::fprintf(stderr, "rovikctl: interrupted after %zu queries\n", micros.size());
      return context.interruption->ExitStatus();
    }
    RovikSerialWrapper::EncoderCount right = 0;
    RovikSerialWrapper::EncoderCount left = 0;
    session.Robot().EncoderPosition(right, left);
    session.CheckAnswered();
    // Each call is two queries; the second one's round trip is this sample.
    micros.push_back(session.Robot().Statistics().lastRoundTripMicros);
  }
  std::sort(micros.begin(), micros.end());
  const std::uint64_t median = Percentile(micros, 0.5);
  const double wireMicros = (kQueryBytesOut + kQueryBytesBack) * kBitsPerByte / kBaud * 1e6;
  Print(Format("%ld encoder queries on %s, round trip from the write to the whole reply:\n", count,
               session.Port().c_str()));
  Print(Format("  min %" PRIu64 " us  median %" PRIu64 " us  p99 %" PRIu64 " us  max %" PRIu64
               " us\n",
               micros.front(), median, Percentile(micros, 0.99), micros.back()));
  Print(Format("  the same bytes at 250000 baud: %.0f us (%.0f out, %.0f back)\n", wireMicros,
               kQueryBytesOut, kQueryBytesBack));
  if (static_cast<double>(median) > kLatencyTimerSuspectMicros + wireMicros) {
    Print(
        Format("  the median points at a USB serial adapter's latency timer (16 ms by default\n"
               "  on FTDI adapters), which holds back every short reply; %s\n",
               LatencyTimerHint(session.Port()).c_str()));
  }
  return kExitSuccess;
}

}  // namespace Rovikctl
