// The reply bytes that exchanges gave up on and that may still arrive: they
// must be read and dropped before a later reply, or that reply would be taken
// from them. The controller answers every packet in order and sends nothing
// unasked, so counting the missing bytes keeps replies and packets in step.
#pragma once

#include "SerialPort.h"

namespace RovikSerialWrapper {

// Touched only by exchanges, under the lock they hold.
struct LineDebt {
  using Clock = SerialPort::Clock;

  unsigned owedBytes = 0;  // reply bytes given up on that may still come
  // Until then the owed bytes are waited for; after it they count as lost.
  Clock::time_point owedUntil{};
  // Set once an exchange failed: from then on what is on the line before a
  // write is dropped, since nothing there can be the reply to that write.
  bool lateBytesPossible = false;

  // Before a write: waits for owed bytes until they are due or `deadline`,
  // whichever comes first, forgets them once they are past due, then drops
  // whatever else is on the line.
  void BeforeWrite(SerialPort& port, Clock::time_point deadline);
  // After the write: reads and drops what is still owed, by `deadline`; false
  // when some did not come, so this exchange's own reply cannot be read.
  bool Settle(SerialPort& port, Clock::time_point deadline);
  // An exchange failed with `missing` bytes of its reply not read. Bytes a
  // time-out leaves missing may still come, until `dueBy`; after any other
  // failure (a hang-up, a refused reply: `missing` 0) nothing more is owed.
  void Failed(unsigned missing, bool timedOut, Clock::time_point dueBy);

 private:
  void Drain(SerialPort& port, Clock::time_point until);
};

}  // namespace RovikSerialWrapper
