// What an RCMotion keeps beyond its documented fields.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "Mutex.h"
#include "RovikDrive/RCMotion.h"
#include "Watchdog.h"

namespace RovikSerialWrapper {

struct RCMotion::State {
  explicit State(RCMotion& motion) : watchdog(motion) {}

  // Guards the sink: the caller may change it while the odometer prints.
  Mutex sinkLock;
  MessageSink sink = nullptr;
  void* sinkContext = nullptr;

  std::atomic<std::uint32_t> replyTimeoutMs{0};
  // Set once an exchange gave up on a reply: that reply, or what is left of
  // it, may still come. Only the exchanges touch it, under commandLock.
  bool lateBytesPossible = false;
  std::atomic<bool> stopOnClose{false};
  std::atomic<bool> bound{false};

  std::atomic<std::uint64_t> exchanges{0};
  std::atomic<std::uint64_t> failures{0};
  std::atomic<std::uint64_t> timeouts{0};
  std::atomic<std::uint64_t> lastRoundTripMicros{0};
  std::atomic<std::uint64_t> maxRoundTripMicros{0};

  // Guards the odometer pointer against OdometryInit on another thread.
  Mutex odometerLock;
  // Held for a whole wheel command, so the watchdog's stop never falls inside one.
  std::recursive_mutex sequenceLock;
  Watchdog watchdog;
};

// Counts failed exchanges of the calling thread.
void CountFailureOnThisThread();

}  // namespace RovikSerialWrapper

namespace RovikSerialWrapper {

// Held for the extent of one public wheel command: tells the watchdog and keeps
// its stop from falling between the command's packets.
class WheelCommand {
 public:
  WheelCommand(std::recursive_mutex& sequenceLock, Watchdog& watchdog, bool driving)
      : hold(sequenceLock) {
    watchdog.NoteCommand(driving);
  }

 private:
  std::lock_guard<std::recursive_mutex> hold;
};

}  // namespace RovikSerialWrapper
