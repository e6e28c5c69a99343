// The platform-independent part of the serial port.
#include "ComPort.h"

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>

#include "CommandLock.h"
#include "PortName.h"

namespace RovikSerialWrapper {

namespace {

constexpr unsigned kBaudRate = 250000;   // bits per second of the controller's line
constexpr double kRateTolerance = 0.03;  // adapters quantise the rate; 249600 still works

bool NearTheRate(unsigned rate) {
  return std::fabs(static_cast<double>(rate) - kBaudRate) <= kRateTolerance * kBaudRate;
}

}  // namespace

// A device that cannot run at the rate keeps its old one without an error, so
// only the settings read back tell.
std::string RateProblem(unsigned out, unsigned in) {
  if (NearTheRate(out) && NearTheRate(in)) return {};
  const std::string rates =
      out == in ? std::to_string(out) + " baud"
                : std::to_string(out) + " baud out and " + std::to_string(in) + " in";
  return "the device runs at " + rates + ", not " + std::to_string(kBaudRate);
}

// Name check, device path, open and set up, verify the rate, finish, adopt:
// the one way out after a failed step gives up what was taken and says why.
bool ComPort::Open(const char* name) {
  if (!CheckPortName(name, printer)) {
    failureReason = name == nullptr ? "no port name given" : "not a valid COM port name";
    return false;
  }
  const auto fail = [&](const Refusal& refusal) {
    failureReason = refusal.reason;
    printer.Line(refusal.message);
    return false;
  };

  const std::string path = DevicePath(name);
  if (path.empty()) return fail({"Error opening COM Port!", std::strerror(ENOENT)});
  Attempt attempt = OpenDevice(path);
  if (attempt.refusal) return fail(*attempt.refusal);
  const std::string rateProblem = RateProblem(attempt.outRate, attempt.inRate);
  std::optional<Refusal> refusal;
  if (!rateProblem.empty()) {
    refusal = Refusal{"Error setting COM state!", rateProblem};
  } else {
    refusal = FinishOpen(attempt.handle);
  }
  if (refusal) {
    ReleaseDevice(attempt.handle, nullptr);
    return fail(*refusal);
  }

  failureReason.clear();
  const DeviceState old = std::move(deviceState);
  const Handle oldHandle = Adopt(attempt.handle);
  deviceState = std::move(attempt.device);
  // The old device is released only now that no exchange can reach it.
  if (oldHandle != kInvalidHandle) ReleaseDevice(oldHandle, old.get());
  return true;
}

bool ComPort::Close() {
  if (!isOpen.load()) return false;
  const Handle device = Release();
  const DeviceState had = std::move(deviceState);
  return ReleaseDevice(device, had.get());
}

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
  lineLock(lineLockContext, true);
  const Handle old = swap();
  lineLock(lineLockContext, false);
  return old;
}

void ComPort::HoldCommandLock(void*, bool hold) {
  if (hold) {
    commandLock.Enter();
  } else {
    commandLock.Leave();
  }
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
