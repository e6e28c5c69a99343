// The platform-independent part of the serial port.
#include "ComPort.h"

#include <chrono>

#include "Mutex.h"

namespace RovikSerialWrapper {

ComPort::Handle ComPort::Adopt(Handle ready) {
  const auto swap = [&] {
    const Handle old = isOpen.load() ? handle.load() : kInvalidHandle;
    handle.store(ready);
    isOpen.store(ready != kInvalidHandle);
    return old;
  };
  // Only a port in use can have an exchange under way on it; opening a fresh
  // one must not wait for other robots' exchanges.
  if (!isOpen.load()) return swap();
  ScopedLock hold(commandLock);
  return swap();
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
  const Handle old = handle.exchange(kInvalidHandle);
  isOpen.store(false);
  return old;
}

}  // namespace RovikSerialWrapper
