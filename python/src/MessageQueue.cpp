/*
 * Lines are queued under the mutex and written to Python's sys.stdout after it is released, so a
 * driver thread never waits on Python and a write that runs Python code cannot deadlock on the
 * queue.
 */
#include "MessageQueue.h"

#include <pybind11/pybind11.h>

#include <utility>

namespace RovikDrivePython {

namespace py = pybind11;

void MessageQueue::Sink(const char* line, void* context) {
  static_cast<MessageQueue*>(context)->Push(line);
}

void MessageQueue::Push(std::string line) {
  const std::lock_guard<std::mutex> lock(mutex);
  lines.push_back(std::move(line));
}

void MessageQueue::Deliver() {
  std::vector<std::string> taken;
  {
    const std::lock_guard<std::mutex> lock(mutex);
    taken.swap(lines);
  }
  if (taken.empty()) return;
  // Looked up each time, so a redirection (contextlib, capsys, a notebook) is followed.
  const py::object out = py::module_::import("sys").attr("stdout");
  // The lines have already left the queue, so a stdout of None discards them.
  if (out.is_none()) return;
  for (const std::string& line : taken) out.attr("write")(line);
}

void MessageQueue::DeliverQuietly() noexcept {
  try {
    Deliver();
  } catch (py::error_already_set& error) {
    error.discard_as_unraisable("writing the driver's messages");
  } catch (...) {
  }
}

}  // namespace RovikDrivePython
