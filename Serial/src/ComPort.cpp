// The platform-independent part of the serial port.
#include "ComPort.h"

#include <chrono>

#include "Mutex.h"

namespace RovikSerialWrapper {

ComPort::Handle ComPort::Adopt(Handle ready) {
  ScopedLock hold(commandLock);
  const Handle old = isOpen ? handle : kInvalidHandle;
  handle = ready;
  isOpen = ready != kInvalidHandle;
  return old;
}

bool ComPort::Read(void* buffer, unsigned count) {
  return ReadBy(buffer, count, Clock::time_point::max());
}

int ComPort::MillisecondsUntil(Clock::time_point deadline) {
  const auto left = deadline - Clock::now();
  if (left <= Clock::duration::zero()) return 0;
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  return ms > 0x7FFFFFFE ? 0x7FFFFFFE : static_cast<int>(ms);
}

ComPort::Handle ComPort::Release() {
  const Handle old = handle;
  handle = kInvalidHandle;
  isOpen = false;
  return old;
}

}  // namespace RovikSerialWrapper
