#include "LineSync.h"

#include <algorithm>
#include <cstdint>

namespace RovikSerialWrapper {

namespace {

constexpr unsigned kScratch = 64;

}  // namespace

void LineSync::Reset() {
  first = 0;
  count = 0;
  lastStray = Clock::time_point{};
  inStep = true;
}

void LineSync::Pay(unsigned bytes, Clock::time_point now) {
  if (bytes == 0) return;
  // Even bytes that were owed say the line ran behind its packets.
  inStep = false;
  lastStray = now;
  while (bytes > 0 && count > 0) {
    Shadow& oldest = shadows[first];
    const unsigned paid = std::min(bytes, oldest.bytes);
    oldest.bytes -= paid;
    bytes -= paid;
    if (oldest.bytes == 0) {
      first = (first + 1) % kShadows;
      --count;
    }
  }
}

// Past its time a reply given up on counts as lost; should it come after
// all, it is a stray byte like any other.
void LineSync::Expire(Clock::time_point now) {
  while (count > 0 && now >= shadows[first].until) {
    first = (first + 1) % kShadows;
    --count;
  }
}

void LineSync::Absorb(SerialPort& port) {
  std::uint8_t scratch[kScratch];
  for (;;) {
    const unsigned got = port.ReadAvailable(scratch, sizeof scratch);
    if (got == 0) return;
    Pay(got, Clock::now());
    if (got < sizeof scratch) return;
  }
}

LineSync::Clear LineSync::WaitUntilClear(SerialPort& port, Clock::time_point budget) {
  std::uint8_t byte = 0;
  for (;;) {
    const auto now = Clock::now();
    Expire(now);
    if (count == 0 && Quiet(now)) return Clear::Ready;
    if (now >= budget) return Clear::OutOfTime;
    // Until the oldest shadow is due or the quiet time is over, whichever is first.
    Clock::time_point until = budget;
    if (!Quiet(now)) until = std::min(until, lastStray + kSettle);
    if (count > 0) until = std::min(until, shadows[first].until);
    if (!port.ReadBy(&byte, 1, until)) {
      if (!port.TimedOut()) return Clear::LineFailed;
      continue;
    }
    Pay(1, Clock::now());
    Absorb(port);
  }
}

bool LineSync::FollowedByMore(SerialPort& port) {
  std::uint8_t scratch[kScratch];
  if (inStep) {
    const unsigned got = port.ReadAvailable(scratch, sizeof scratch);
    if (got == 0) return false;
    Pay(got, Clock::now());
    Absorb(port);
    return true;
  }
  if (port.ReadBy(scratch, 1, Clock::now() + kSettle)) {
    Pay(1, Clock::now());
    Absorb(port);
    return true;
  }
  // Nothing came, or the line failed, which the next exchange sees.
  if (port.TimedOut() && count == 0) inStep = true;
  return false;
}

void LineSync::GaveUp(unsigned missing, Clock::time_point until) {
  inStep = false;
  if (missing == 0) return;
  // A full ring drops its oldest: it is the one most likely lost for good.
  if (count == kShadows) {
    first = (first + 1) % kShadows;
    --count;
  }
  shadows[(first + count) % kShadows] = Shadow{missing, until};
  ++count;
}

}  // namespace RovikSerialWrapper
