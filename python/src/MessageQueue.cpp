#include "MessageQueue.h"

#include <pybind11/pybind11.h>

#include <new>
#include <utility>

namespace RovikDrivePython {

namespace py = pybind11;
using RovikSerialWrapper::LineKind;

namespace {

// logging's own numbers, so that no lookup is needed per line.
constexpr int kDebug = 10;
constexpr int kWarning = 30;

// A notice is a stop or a refusal the driver made on its own (the watchdog's
// stop above all): worth seeing without any logging set up, as a failure is.
int LevelOf(LineKind kind) { return kind == LineKind::Trace ? kDebug : kWarning; }

}  // namespace

void MessageQueue::Sink(LineKind kind, const char* line, void* context) {
  static_cast<MessageQueue*>(context)->Push(kind, line);
}

void MessageQueue::Push(LineKind kind, const char* line) noexcept {
  const std::lock_guard<std::mutex> lock(mutex);
  if (lines.size() >= kLinesKept) {
    lines.pop_front();
    ++dropped;
  }
  try {
    std::string text(line);
    if (!text.empty() && text.back() == '\n') text.pop_back();
    lines.push_back({kind, std::move(text)});
  } catch (const std::bad_alloc&) {
    // The driver's thread cannot be told; the line counts as dropped instead.
    ++dropped;
  }
}

void MessageQueue::Deliver() {
  std::unique_lock<std::mutex> lock(mutex);
  // Most calls print nothing: they make no queue of their own (a deque allocates).
  if (lines.empty() && dropped == 0) return;
  std::deque<Line> taken;
  taken.swap(lines);
  const std::size_t lost = std::exchange(dropped, 0);
  lock.unlock();
  // Looked up each time, so that a logger configured after the import is followed.
  const py::object logger = py::module_::import("logging").attr("getLogger")("rovikdrive");
  if (lost > 0) {
    logger.attr("warning")("%d earlier lines were dropped; at most %d are kept between two calls",
                           lost, kLinesKept);
  }
  // A trace that nobody listens to costs no record per line.
  const bool tracing = py::bool_(logger.attr("isEnabledFor")(kDebug));
  const py::object log = logger.attr("log");
  for (const Line& line : taken) {
    if (line.kind == LineKind::Trace && !tracing) continue;
    log(LevelOf(line.kind), line.text);
  }
}

void MessageQueue::DeliverQuietly() noexcept {
  try {
    Deliver();
  } catch (py::error_already_set& error) {
    error.discard_as_unraisable("logging the driver's messages");
  } catch (...) {
  }
}

}  // namespace RovikDrivePython
