#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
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

  ComPort();
  ~ComPort() override;
  ComPort(const ComPort&) = delete;
  ComPort& operator=(const ComPort&) = delete;

  bool Open(const char* name) override;
  bool Close() override;
  bool Read(void* buffer, unsigned count) override;
  bool Write(const void* buffer, unsigned count) override;

  bool ReadBy(void* buffer, unsigned count, Clock::time_point deadline) override;
  bool TimedOut() const override { return timedOut; }
  unsigned Received() const override { return received; }
  void DropInput() override;
  const std::string& FailureReason() const override { return failureReason; }
  void SetPrinter(LinePrinter print, void* context) override { printer = Printer{print, context}; }

  bool IsOpen() const { return isOpen.load(std::memory_order_acquire); }

 private:
  // What the platform keeps of a device beyond its handle (on Linux, the
  // settings it had before the port changed them).
  struct Device;

  // Moves the port to a device that is ready; returns the old one. A port
  // that was open swaps under the lock the exchanges take, so no exchange sees
  // the handle change; a closed one has no exchange to wait for, and takes no lock.
  Handle Adopt(Handle ready);
  // Whole milliseconds left until `deadline`, rounded up so a wait never ends
  // early; 0 once it has passed, and never more than a 32-bit signed wait.
  static int MillisecondsUntil(Clock::time_point deadline);
  // Forgets the device and returns its handle. Takes no lock: the owner closes
  // the port only once nothing can exchange on it, also while the process
  // ends and the lock may be gone already.
  Handle Release();

  // Atomic because an odometer started before RCMInit may read them meanwhile.
  std::atomic<bool> isOpen{false};
  std::atomic<Handle> handle{kInvalidHandle};
  std::unique_ptr<Device> deviceState;
  bool timedOut = false;
  unsigned received = 0;
  std::string failureReason;
  Printer printer;
};

}  // namespace RovikSerialWrapper
