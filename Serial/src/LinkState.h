// What an RCMotion keeps beyond its documented fields: the state of its link
// (sink, time-outs, what late replies still owe, counters, the exchange lock)
// and its safeguards (the watchdog and the locks around whole commands).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "CallRecord.h"
#include "CommandLock.h"
#include "LineDebt.h"
#include "Mutex.h"
#include "RovikDrive/RCMotion.h"
#include "Watchdog.h"

namespace RovikSerialWrapper {

struct RCMotion::LinkState {
  explicit LinkState(RCMotion& motion) : watchdog(motion) {}

  // Guards the sink: the caller may change it while the odometer prints.
  Mutex sinkLock;
  MessageSink sink = nullptr;
  void* sinkContext = nullptr;

  // The lock this object's exchanges hold: commandLock, or ownLock once
  // SetOwnLock(true). An exchange enters it and then checks it is still the
  // one, so no exchange of this object ever runs under the other.
  std::atomic<Mutex*> exchangeLock{&commandLock};
  Mutex ownLock;

  // Enters the lock the object's exchanges hold now; returns it.
  Mutex& EnterExchangeLock() {
    for (;;) {
      Mutex* lock = exchangeLock.load(std::memory_order_acquire);
      lock->Enter();
      if (exchangeLock.load(std::memory_order_acquire) == lock) return *lock;
      lock->Leave();
    }
  }

  std::atomic<std::uint32_t> replyTimeoutMs{0};
  std::atomic<std::uint32_t> afterMissMs{0};
  std::atomic<bool> replyCheck{false};
  // What replies given up on may still bring; only the exchanges touch it,
  // under the exchange lock. RCMInit asks for a fresh start on the new line.
  LineDebt debt;
  std::atomic<bool> freshLine{false};
  std::atomic<bool> stopOnClose{false};
  std::atomic<bool> bound{false};

  std::atomic<std::uint64_t> exchanges{0};
  std::atomic<std::uint64_t> failures{0};
  std::atomic<std::uint64_t> timeouts{0};
  std::atomic<std::uint64_t> badReplies{0};
  std::atomic<std::uint64_t> lastRoundTripMicros{0};
  std::atomic<std::uint64_t> maxRoundTripMicros{0};

  // Guards the odometer pointer, only ever for a moment: Position never waits on the line.
  Mutex odometerLock;
  // Held by OdometryInit and the destructor while they stop and replace the odometer.
  Mutex restartLock;
  // Held for a whole wheel command, so the watchdog's stop never falls inside
  // one. Recursive, unlike Mutex, because whole commands nest (WheelKillPower
  // runs WheelSetVelocity, which runs WheelSetPower).
  std::recursive_mutex sequenceLock;
  Watchdog watchdog;
};

// Counts failed exchanges of the calling thread.
void CountFailureOnThisThread();

}  // namespace RovikSerialWrapper
