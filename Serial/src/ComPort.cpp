// The platform-independent part of the serial port.
#include "ComPort.h"

#include "Mutex.h"

namespace RovikSerialWrapper {

ComPort::Handle ComPort::Adopt(Handle ready) {
  ScopedLock hold(commandLock);
  const Handle old = isOpen ? handle : kInvalidHandle;
  handle = ready;
  isOpen = ready != kInvalidHandle;
  return old;
}

ComPort::Handle ComPort::Release() {
  const Handle old = handle;
  handle = kInvalidHandle;
  isOpen = false;
  return old;
}

}  // namespace RovikSerialWrapper
