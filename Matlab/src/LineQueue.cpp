/*
 * A bounded hand-over from printing threads to a reader: the mutex guards the deque and the drop
 * count, while Pending reads the atomic flag without locking.
 */
#include "LineQueue.h"

#include <new>
#include <utility>

namespace RovikDriveMex {

LineQueue::LineQueue(std::size_t linesKept) : capacity(linesKept) {}

void LineQueue::Push(const char* line) noexcept {
  const std::lock_guard<std::mutex> hold(mutex);
  if (lines.size() >= capacity) {
    // With a capacity of 0 there is nothing to pop, and the size check below keeps the new line
    // out.
    if (!lines.empty()) lines.pop_front();
    ++dropped;
  }
  try {
    if (lines.size() < capacity) lines.emplace_back(line);
  } catch (const std::bad_alloc&) {
    // The driver's thread cannot be told; the line counts as dropped instead.
    ++dropped;
  }
  // Set even when the append failed, so the drop count still gets reported.
  pending.store(true, std::memory_order_release);
}

LineQueue::Taken LineQueue::Take() {
  Taken taken;
  const std::lock_guard<std::mutex> hold(mutex);
  taken.lines.swap(lines);
  taken.dropped = std::exchange(dropped, 0);
  pending.store(false, std::memory_order_release);
  return taken;
}

void LineQueue::Sink(const char* line, void* context) {
  static_cast<LineQueue*>(context)->Push(line);
}

}  // namespace RovikDriveMex
