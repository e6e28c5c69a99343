// Lines the driver prints, kept until the interpreter's thread can show them.
// The driver hands them over from any thread, the odometer's included, but
// MEX output functions belong to the interpreter's thread: only the gateway,
// called from there, takes them out.
#pragma once

#include <atomic>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>

namespace RovikDriveMex {

class LineQueue {
 public:
  // Keeps at most `linesKept` lines: a trace left running between two calls
  // must not fill the memory.
  explicit LineQueue(std::size_t linesKept);

  // Safe from any thread; never throws. Beyond the capacity the oldest line goes.
  void Push(const char* line) noexcept;

  struct Taken {
    std::deque<std::string> lines;  // oldest first
    std::size_t dropped = 0;        // lines lost to the capacity since the last Take
  };
  // Empties the queue.
  Taken Take();
  // Whether a Take would find anything; cheap enough for every call.
  bool Pending() const noexcept { return pending.load(std::memory_order_acquire); }

  // The driver's message sink: `context` is the LineQueue.
  static void Sink(const char* line, void* context);

 private:
  const std::size_t capacity;
  std::mutex mutex;
  std::deque<std::string> lines;
  std::size_t dropped = 0;
  std::atomic<bool> pending{false};
};

}  // namespace RovikDriveMex
