/*
 * Acts as the program at the other end of a serial line: opens it by path, writes bytes and reads
 * what comes back under a time limit. The descriptor is non-blocking, so waiting is done in
 * poll(), and reads go through AwaitInput() with one deadline fixed at the start of the call.
 * Running out of time is a normal result, seen as a short or empty answer, while failures to open,
 * set up, write or poll are thrown with the errno text.
 */
#include "LineClient.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace RcmSimTest {
namespace {

// Reads errno, so it has to be called right after the failed call.
[[noreturn]] void Fail(const std::string& what) {
  throw std::runtime_error(what + ": " + std::strerror(errno));
}

// Stops at zero because poll() takes a negative timeout as "wait for ever". Less than a
// millisecond left also becomes zero, a check without waiting.
int MillisecondsLeft(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

}  // namespace

LineClient::LineClient(const std::string& path, bool makeRaw) {
  // O_NOCTTY keeps the line from becoming the controlling terminal of the test process.
  fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) Fail("open " + path);
  if (makeRaw) {
    termios line{};
    if (::tcgetattr(fd, &line) != 0) Fail("tcgetattr");
    ::cfmakeraw(&line);
    // CLOCAL ignores the modem control lines and CREAD turns the receiver on.
    line.c_cflag |= CLOCAL | CREAD;
    line.c_cc[VMIN] = 1;
    line.c_cc[VTIME] = 0;
    if (::tcsetattr(fd, TCSANOW, &line) != 0) Fail("tcsetattr");
  }
}

LineClient::~LineClient() {
  if (fd >= 0) ::close(fd);
}

void LineClient::Write(const Bytes& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t put = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (put < 0) {
      if (errno == EINTR) continue;
      // The line's buffer is full: wait for room, then offer the same bytes again.
      if (errno == EAGAIN) {
        pollfd ready{fd, POLLOUT, 0};
        ::poll(&ready, 1, MillisecondsLeft(Clock::now() + kReplyTimeout));
        continue;
      }
      Fail("write");
    }
    done += static_cast<std::size_t>(put);
  }
}

Bytes LineClient::Read(std::size_t count, std::chrono::milliseconds timeout,
                       std::vector<Clock::time_point>* arrivals) {
  Bytes bytes;
  const auto deadline = Clock::now() + timeout;
  while (bytes.size() < count && AwaitInput(deadline)) {
    std::uint8_t buffer[64];
    // Asks for no more than is still missing, so that later bytes stay in the line for the next
    // call.
    const std::size_t want = std::min(sizeof buffer, count - bytes.size());
    const ssize_t got = ::read(fd, buffer, want);
    const auto seen = Clock::now();
    if (got <= 0) {
      // A false alarm goes back to waiting under the same deadline; an end or a real error returns
      // what has arrived so far.
      if (got < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      break;
    }
    bytes.insert(bytes.end(), buffer, buffer + got);
    // One time for each byte; bytes that came in one read share it.
    if (arrivals) arrivals->insert(arrivals->end(), static_cast<std::size_t>(got), seen);
  }
  return bytes;
}

// Returns what a single read delivers, so a test can see which bytes arrived together. Empty means
// time ran out or the line ended.
Bytes LineClient::ReadOnce(std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (AwaitInput(deadline)) {
    std::uint8_t buffer[4096];
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got > 0) return Bytes(buffer, buffer + got);
    if (got == 0 || (errno != EAGAIN && errno != EINTR)) break;
  }
  return {};
}

bool LineClient::AwaitInput(Clock::time_point deadline) {
  for (;;) {
    pollfd ready{fd, POLLIN, 0};
    const int polled = ::poll(&ready, 1, MillisecondsLeft(deadline));
    // A hang-up also counts as input here, and the read that follows finds out about it.
    if (polled >= 0) return polled > 0;
    if (errno != EINTR) Fail("poll");
  }
}

// A hang-up or a poll() error gives false as well, not just incoming bytes.
bool LineClient::StaysQuiet(std::chrono::milliseconds window) {
  pollfd ready{fd, POLLIN, 0};
  return ::poll(&ready, 1, static_cast<int>(window.count())) == 0;
}

// When time runs out first, the bytes so far come back without ended being set here.
LineClient::Ending LineClient::ReadToEnd(std::chrono::milliseconds timeout) {
  Ending ending;
  const auto deadline = Clock::now() + timeout;
  while (!ending.ended && AwaitInput(deadline)) {
    std::uint8_t buffer[64];
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got > 0) {
      ending.bytes.insert(ending.bytes.end(), buffer, buffer + got);
    } else if (got == 0) {
      ending.ended = true;
    } else if (errno != EAGAIN && errno != EINTR) {
      // A terminal that hangs up can fail the read instead of returning zero; both count as the
      // end, and the errno tells them apart.
      ending.ended = true;
      ending.error = errno;
    }
  }
  return ending;
}

}  // namespace RcmSimTest
