#pragma once

#include <cstdint>

#include "SerialPort.h"

namespace RovikSerialWrapper {

// The operating system's serial device. Each platform supplies the four
// operations in its own ComPort.cpp.
class ComPort : public SerialPort {
 public:
  // A file descriptor on POSIX, a HANDLE on Windows; -1 is invalid on both.
  using Handle = std::intptr_t;
  static constexpr Handle kInvalidHandle = -1;

  ComPort() = default;
  ComPort(const ComPort&) = delete;
  ComPort& operator=(const ComPort&) = delete;

  bool Open(const char* name) override;
  bool Close() override;
  bool Read(void* buffer, unsigned count) override;
  bool Write(const void* buffer, unsigned count) override;

  bool IsOpen() const { return isOpen; }

 private:
  bool isOpen = false;
  Handle handle = kInvalidHandle;
};

}  // namespace RovikSerialWrapper
