/*
 * Settles replies that were given up on: Failed records the debt, BeforeWrite waits it out or
 * writes it off, and Settle clears the rest before the new reply is read.
 */
#include "LineDebt.h"

#include <algorithm>
#include <cstdint>

namespace RovikSerialWrapper {

void LineDebt::Drain(SerialPort& port, Clock::time_point until) {
  std::uint8_t scratch[32];
  while (owedBytes > 0) {
    const unsigned want = std::min<unsigned>(owedBytes, sizeof scratch);
    const bool whole = port.ReadBy(scratch, want, until);
    // Counts a partial read too, so a time-out keeps the remainder owed: 40 owed bytes go as 32,
    // then 8.
    owedBytes -= std::min(owedBytes, port.Received());
    if (!whole) return;
  }
}

void LineDebt::BeforeWrite(SerialPort& port, Clock::time_point deadline) {
  if (!lateBytesPossible) return;
  if (owedBytes > 0 && Clock::now() < owedUntil) Drain(port, std::min(owedUntil, deadline));
  // Past due they are not coming; what part of them came is dropped below.
  if (owedBytes > 0 && Clock::now() >= owedUntil) owedBytes = 0;
  port.DropInput();
}

bool LineDebt::Settle(SerialPort& port, Clock::time_point deadline) {
  if (owedBytes == 0) return true;
  Drain(port, deadline);
  return owedBytes == 0;
}

void LineDebt::Failed(unsigned missing, bool timedOut, Clock::time_point dueBy) {
  lateBytesPossible = true;
  if (!timedOut) {
    owedBytes = 0;
    return;
  }
  // Adds, because an exchange whose Settle failed still owes the older bytes besides its own whole
  // reply.
  owedBytes += missing;
  owedUntil = std::max(owedUntil, dueBy);
}

}  // namespace RovikSerialWrapper
