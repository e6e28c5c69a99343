#pragma once

#include <atomic>
#include <thread>

namespace RovikSerialWrapper {

// A thread object in the manner the odometer expects: the owner constructs it,
// calls start() to run execute() on a new thread, waitfor() to wait for its end,
// and deletes it (it never frees itself).
class Thread {
 public:
  Thread() = default;
  virtual ~Thread();
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;

  void start();
  // Blocks until execute() has returned; returns at once if never started.
  void waitfor();
  // True once execute() has returned.
  bool finished() const { return done.load(std::memory_order_acquire); }

 protected:
  virtual void execute() = 0;
  virtual void cleanup() {}

 private:
  std::thread worker;
  std::atomic<bool> done{false};
};

}  // namespace RovikSerialWrapper
