#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "Mutex.h"
#include "Output.h"
#include "SerialPort.h"

namespace RovikSerialWrapper {

// The system calls a platform's port makes, as a table defined in the
// platform's ComPortCalls.h; a port makes no other.
struct ComPortCalls;
// The table of a port made without one: the system's own, unless a test (or
// the driver built for Wine) put another in their place.
const ComPortCalls& DefaultComPortCalls();

// Why a device at `out` baud sent and `in` received does not serve the
// controller; empty when both are near enough to 250000.
std::string RateProblem(unsigned out, unsigned in);

// The operating system's serial device. Each platform supplies the operations
// in its own ComPort.cpp.
class ComPort : public SerialPort {
 public:
  // A file descriptor on Linux, a HANDLE on Windows; -1 is invalid on both.
  using Handle = std::intptr_t;
  static constexpr Handle kInvalidHandle = -1;

  ComPort() : ComPort(DefaultComPortCalls()) {}
  // A port that reaches the system through `system` only, which outlives it: a
  // test's fake of the device.
  explicit ComPort(const ComPortCalls& system) : calls(system) {}
  ComPort(const ComPort&) = delete;
  ComPort& operator=(const ComPort&) = delete;

  bool Open(const char* name) override;
  bool Close() override;
  bool Read(void* buffer, unsigned count) override;
  bool Write(const void* buffer, unsigned count) override;

  bool ReadBy(void* buffer, unsigned count, Clock::time_point deadline) override;
  bool TimedOut() const override { return timedOut; }
  unsigned Received() const override { return received; }
  unsigned ReadAvailable(void* buffer, unsigned count) override;
  const std::string& FailureReason() const override { return failureReason; }
  void SetPrinter(MessageSink print, void* context) override { printer = Printer{print, context}; }

  bool IsOpen() const { return isOpen.load(std::memory_order_acquire); }
  // The device a port name stands for, as the platform opens it; empty when it
  // stands for none. The port services name it to the user too (Ports.h).
  static std::string DevicePath(const char* name);

  // Takes (`hold` true) or gives back the lock that keeps the owner's
  // exchanges off the line.
  using LineLock = void (*)(void* context, bool hold);
  // Where Adopt finds the lock to swap a port in use under; commandLock until set.
  void SetLineLock(LineLock lock, void* context) {
    lineLock = lock;
    lineLockContext = context;
  }
  // Whether Open asks a USB adapter to pass bytes on at once (Linux); on until set.
  void SetLowLatency(bool on) { lowLatency.store(on); }

 private:
  // What the platform keeps of a device beyond its handle (on Linux, the
  // settings it had before the port changed them).
  struct Device;
  // Defined with Device, so that portable code may hold and drop one.
  struct DeviceDeleter {
    void operator()(Device* device) const;
  };
  using DeviceState = std::unique_ptr<Device, DeviceDeleter>;
  // A step of opening that failed: the line to print and the system's reason.
  struct Refusal {
    const char* message;
    std::string reason;
  };
  // A device the platform opened and set up, with the rate it reads back; or,
  // with `refusal` set, the step that failed, all that was taken given up.
  struct Attempt {
    Handle handle = kInvalidHandle;
    DeviceState device;
    std::optional<Refusal> refusal;
    unsigned outRate = 0;
    unsigned inRate = 0;
  };

  // Each platform's own steps, in its ComPort.cpp; Open and Close run them in
  // the same frame on every platform.
  // Opens the device exclusively, sets the line up and reads the rate back.
  Attempt OpenDevice(const std::string& path);
  // The steps once the rate is right; a refusal when one failed.
  std::optional<Refusal> FinishOpen(Handle device);
  // Puts back what the device had, when known, and gives it up.
  bool ReleaseDevice(Handle device, const Device* had) const;

  // Moves the port to a device that is ready; returns the old one. A port
  // that was open swaps under the lock its owner's exchanges take, so no
  // exchange sees the handle change; a closed one has no exchange to wait
  // for, and takes no lock.
  Handle Adopt(Handle ready);
  // Whole milliseconds left until `deadline`, rounded up so a wait never ends
  // early; 0 once it has passed, and never more than a 32-bit signed wait.
  static int MillisecondsUntil(Clock::time_point deadline);
  // Forgets the device and returns its handle. Takes no lock: the owner closes
  // the port only once nothing can exchange on it, also while the process
  // ends and the lock may be gone already.
  Handle Release();

  const ComPortCalls& calls;
  // Atomic because an odometer started before RCMInit may read them meanwhile.
  std::atomic<bool> isOpen{false};
  std::atomic<Handle> handle{kInvalidHandle};
  DeviceState deviceState;
  bool timedOut = false;
  unsigned received = 0;
  std::string failureReason;
  Printer printer;
  LineLock lineLock = HoldCommandLock;
  void* lineLockContext = nullptr;
  std::atomic<bool> lowLatency{true};

  static void HoldCommandLock(void*, bool hold);
};

}  // namespace RovikSerialWrapper
