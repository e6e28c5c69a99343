// A lock taken in the order it was asked for: a thread that exchanges without
// pause (an odometer at 1000 Hz, a robot on a silent line) cannot keep another
// waiting for more than the turns queued before it.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "Mutex.h"
#include "NonCopyable.h"

namespace RovikSerialWrapper {

// Hands `lock` out first come, first served; Enter waits for the turns taken
// before it, then enters `lock` itself, which is then never contended.
class TurnLock : public NonCopyable {
 public:
  explicit TurnLock(Mutex& held) : lock(held) {}
  void Enter();
  void Leave();

 private:
  Mutex& lock;
  std::mutex turns;
  std::condition_variable turnChanged;
  std::uint64_t nextTurn = 0;
  std::uint64_t serving = 0;
};

// Holds a TurnLock for the extent of a block.
class ScopedTurn : public NonCopyable {
 public:
  explicit ScopedTurn(TurnLock& held) : lock(held) { lock.Enter(); }
  ~ScopedTurn() { lock.Leave(); }

 private:
  TurnLock& lock;
};

}  // namespace RovikSerialWrapper
