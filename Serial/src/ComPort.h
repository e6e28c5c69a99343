#pragma once

#include <cstdint>
#include <string>

#include "Output.h"
#include "SerialPort.h"

namespace RovikSerialWrapper {

// The operating system's serial device. Each platform supplies the operations
// in its own ComPort.cpp.
class ComPort : public SerialPort {
 public:
  // A file descriptor on Linux, a HANDLE on Windows; -1 is invalid on both.
  using Handle = std::intptr_t;
  static constexpr Handle kInvalidHandle = -1;

  ComPort() = default;
  ComPort(const ComPort&) = delete;
  ComPort& operator=(const ComPort&) = delete;

  bool Open(const char* name) override;
  bool Close() override;
  bool Read(void* buffer, unsigned count) override;
  bool Write(const void* buffer, unsigned count) override;

  bool ReadBy(void* buffer, unsigned count, Clock::time_point deadline) override;
  bool TimedOut() const override { return timedOut; }
  void DropInput() override;
  const std::string& FailureReason() const override { return failureReason; }
  void SetPrinter(LinePrinter print, void* context) override { printer = Printer{print, context}; }

  bool IsOpen() const { return isOpen; }

 private:
  // Moves the port to a device that is ready, under the lock the exchanges
  // take, so no exchange sees the handle change; returns the old one.
  Handle Adopt(Handle ready);
  // Whole milliseconds left until `deadline`, rounded up so a wait never ends
  // early; 0 once it has passed, and never more than a 32-bit signed wait.
  static int MillisecondsUntil(Clock::time_point deadline);
  // Forgets the device and returns its handle. Takes no lock: the owner closes
  // the port only once nothing can exchange on it, also while the process
  // ends and the lock may be gone already.
  Handle Release();

  bool isOpen = false;
  Handle handle = kInvalidHandle;
  bool timedOut = false;
  std::string failureReason;
  Printer printer;
};

}  // namespace RovikSerialWrapper
