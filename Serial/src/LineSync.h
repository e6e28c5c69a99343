// Whether the line is in step with the packets: replies carry no sequence
// number, so a reply is known to be a packet's own only by the line's order.
// After any miss the line owes replies that may still come, or may never
// come; a query, whose reply carries a value, is written only once nothing can
// still be owed and the line has been quiet, and its reply is taken only when
// nothing follows it. Command packets are written at once whatever is owed,
// so that a stop always goes out: their replies carry no value to mistake.
#pragma once

#include <chrono>

#include "SerialPort.h"

namespace RovikSerialWrapper {

// Touched only under the line lock of the link that owns it.
class LineSync {
 public:
  using Clock = SerialPort::Clock;
  // A line that was disturbed must be quiet this long before a query is
  // written, and is watched this long after its reply: USB adapters pass
  // bytes on in chunks, up to their latency timer (16 ms) apart.
  static constexpr std::chrono::milliseconds kSettle{20};

  enum class Clear { Ready, OutOfTime, LineFailed };

  // A fresh line: nothing owed, in step.
  void Reset();
  // Reads whatever arrived unasked, without waiting: it pays what is owed,
  // oldest first; anything beyond that puts the line out of step.
  void Absorb(SerialPort& port);
  // Before a query: waits, reading what comes, until nothing given up on can
  // still come and the line has been quiet for kSettle since its last stray
  // byte. OutOfTime when `budget` passed first; LineFailed when a read failed.
  Clear WaitUntilClear(SerialPort& port, Clock::time_point budget);
  // After a query's whole reply: whether more bytes came with it, in which
  // case nothing tells which were the reply. In step, only what has already
  // arrived is looked at; out of step, the line is watched for kSettle, and
  // a reply with nothing after it brings the line back in step.
  bool FollowedByMore(SerialPort& port);
  // An exchange gave up with `missing` reply bytes that may still come until `until`.
  void GaveUp(unsigned missing, Clock::time_point until);
  // The line failed (a hang-up, a device gone): nothing more will come on it.
  void LineFailed() { inStep = false; }

 private:
  struct Shadow {
    unsigned bytes = 0;
    Clock::time_point until{};
  };
  static constexpr unsigned kShadows = 16;

  void Pay(unsigned bytes, Clock::time_point now);
  void Expire(Clock::time_point now);
  bool Quiet(Clock::time_point now) const { return now - lastStray >= kSettle; }

  // A ring of the replies given up on, oldest first.
  Shadow shadows[kShadows];
  unsigned first = 0;
  unsigned count = 0;
  Clock::time_point lastStray{};
  bool inStep = true;
};

}  // namespace RovikSerialWrapper
