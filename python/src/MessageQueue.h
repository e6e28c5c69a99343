// The driver's lines, held until a thread that holds the GIL writes them to
// sys.stdout: the driver prints from the odometer's thread too, and from calls
// that run with the GIL released.
#pragma once

#include <mutex>
#include <string>
#include <vector>

namespace RovikDrivePython {

class MessageQueue {
 public:
  // A message sink for the driver: any thread, never touches Python.
  static void Sink(const char* line, void* context);

  void Push(std::string line);
  // Writes the queued lines to sys.stdout in the order they came; needs the GIL.
  // A line whose write raises is lost along with those after it.
  void Deliver();
  // Deliver() for a destructor: errors are reported as unraisable, not thrown.
  void DeliverQuietly() noexcept;

 private:
  std::mutex mutex;
  std::vector<std::string> lines;
};

}  // namespace RovikDrivePython
