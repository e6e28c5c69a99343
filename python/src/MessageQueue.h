// The driver's lines, held until a thread that holds the GIL hands them to the
// `rovikdrive` logger: the driver prints from the odometer's and watchdog's
// threads too, and from calls that run with the GIL released.
#pragma once

#include <cstddef>
#include <deque>
#include <mutex>
#include <string>

#include "RovikDrive/RCMotion.h"

namespace RovikDrivePython {

class MessageQueue {
 public:
  // Lines kept between two calls: a trace left on while nobody calls must not fill the memory.
  static constexpr std::size_t kLinesKept = 10000;

  // A message sink for the driver: any thread, never touches Python.
  static void Sink(RovikSerialWrapper::LineKind kind, const char* line, void* context);

  // Beyond kLinesKept the oldest line goes, and is counted.
  void Push(RovikSerialWrapper::LineKind kind, const char* line) noexcept;
  // Logs the queued lines in the order they came, after a warning of how many
  // were dropped since the last time; needs the GIL. A line whose logging
  // raises is lost along with those after it.
  void Deliver();
  // Deliver() for a destructor: errors are reported as unraisable, not thrown.
  void DeliverQuietly() noexcept;

 private:
  struct Line {
    RovikSerialWrapper::LineKind kind;
    std::string text;  // without its line end
  };

  std::mutex mutex;
  std::deque<Line> lines;
  std::size_t dropped = 0;
};

}  // namespace RovikDrivePython
