// The client end of the simulated line, as a plain program would open a
// serial port: no driver code in between.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include "WireBytes.h"

namespace RcmSimTest {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Long enough for a loaded machine; a healthy exchange takes microseconds.
constexpr auto kReplyTimeout = std::chrono::milliseconds(3000);

class LineClient {
 public:
  // Opens the port; with `makeRaw` it sets a raw line as a driver would,
  // without it the line keeps whatever settings it has. Throws on failure.
  explicit LineClient(const std::string& path, bool makeRaw = true);
  ~LineClient();
  LineClient(const LineClient&) = delete;
  LineClient& operator=(const LineClient&) = delete;

  int Fd() const { return fd; }
  void Write(const Bytes& bytes);
  // Reads until `count` bytes came or `timeout` passed; with `arrivals`, notes
  // when each byte was seen.
  Bytes Read(std::size_t count, std::chrono::milliseconds timeout = kReplyTimeout,
             std::vector<Clock::time_point>* arrivals = nullptr);
  // Waits for input and returns what one read() takes: the bytes that
  // arrived together. Empty when nothing came within `timeout`.
  Bytes ReadOnce(std::chrono::milliseconds timeout = kReplyTimeout);
  Bytes Exchange(const Bytes& packet, std::size_t replyLength) {
    Write(packet);
    return Read(replyLength);
  }
  // True when no byte arrives within `window`.
  bool StaysQuiet(std::chrono::milliseconds window);

  struct Ending {
    Bytes bytes;         // what came before the end
    bool ended = false;  // read() reported end of file or an error
    int error = 0;       // errno of that error, 0 for end of file
  };
  // Reads until the line ends or `timeout` passes.
  Ending ReadToEnd(std::chrono::milliseconds timeout = kReplyTimeout);

 private:
  // True once the line has something to read (or has ended), false at the deadline.
  bool AwaitInput(Clock::time_point deadline);

  int fd = -1;
};

}  // namespace RcmSimTest
