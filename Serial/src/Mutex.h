#pragma once

#include <memory>

#include "NonCopyable.h"

namespace RovikSerialWrapper {

// A process-local lock over the operating system's own (a critical section on
// Windows). A thread never enters a Mutex it already holds.
class Mutex : public NonCopyable {
 public:
  Mutex();
  ~Mutex();
  void Enter();
  void Leave();

 private:
  struct Native;
  std::unique_ptr<Native> native;
};

// Holds `mutex` for exactly the extent of a block.
class ScopedLock : public NonCopyable {
 public:
  explicit ScopedLock(Mutex& held) : mutex(held) { mutex.Enter(); }
  ~ScopedLock() { mutex.Leave(); }

 private:
  Mutex& mutex;
};

}  // namespace RovikSerialWrapper
