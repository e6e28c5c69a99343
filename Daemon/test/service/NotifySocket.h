// The service manager's end of the notify protocol, for the tests: a Unix
// datagram socket that rovikd (or libsystemd in this process) sends to.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace ServiceTest {

// Takes every message as it comes, on a thread of its own: a sender meets a
// full queue (ten datagrams by default) and blocks otherwise.
class NotifySocket {
 public:
  explicit NotifySocket(std::string socketPath) : path(std::move(socketPath)) {
    fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (fd < 0 || path.size() >= sizeof(address.sun_path) || pipe(stopPipe.data()) != 0) {
      throw std::runtime_error("notify socket: " + std::string(std::strerror(errno)));
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
      throw std::runtime_error("bind " + path + ": " + std::strerror(errno));
    }
    reader = std::thread([this] { Read(); });
  }
  ~NotifySocket() {
    const char stop = 0;
    if (write(stopPipe[1], &stop, 1) != 1) std::abort();
    reader.join();
    close(fd);
    close(stopPipe[0]);
    close(stopPipe[1]);
  }
  NotifySocket(const NotifySocket&) = delete;
  NotifySocket& operator=(const NotifySocket&) = delete;

  const std::string& Path() const { return path; }

  // Waits until `count` messages (from the start) hold `line` as one of
  // their lines; false at the limit.
  bool WaitFor(const std::string& line, std::size_t count, std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> hold(lock);
    return grew.wait_for(hold, limit, [&] { return CountLocked(line) >= count; });
  }
  std::size_t Count(const std::string& line) {
    std::lock_guard<std::mutex> hold(lock);
    return CountLocked(line);
  }
  // Sends itself a marker and waits for it: every message sent before this
  // call is in, as the queue keeps their order.
  bool Settle(std::chrono::milliseconds limit) {
    const std::string marker = "TEST_MARKER=" + std::to_string(++markers);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int sender = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const bool sent =
        sendto(sender, marker.data(), marker.size(), 0, reinterpret_cast<const sockaddr*>(&address),
               sizeof(address)) == static_cast<ssize_t>(marker.size());
    close(sender);
    return sent && WaitFor(marker, 1, limit);
  }
  std::vector<std::string> Messages() {
    std::lock_guard<std::mutex> hold(lock);
    return messages;
  }

 private:
  std::size_t CountLocked(const std::string& line) const {
    return static_cast<std::size_t>(
        std::count_if(messages.begin(), messages.end(), [&](const std::string& message) {
          return ("\n" + message + "\n").find("\n" + line + "\n") != std::string::npos;
        }));
  }
  void Read() {
    for (;;) {
      std::array<pollfd, 2> ready{{{fd, POLLIN, 0}, {stopPipe[0], POLLIN, 0}}};
      if (poll(ready.data(), ready.size(), -1) < 0) continue;
      if (ready[1].revents != 0) return;
      char buffer[4096];
      const ssize_t size = recv(fd, buffer, sizeof(buffer), MSG_DONTWAIT);
      if (size < 0) continue;
      {
        std::lock_guard<std::mutex> hold(lock);
        messages.emplace_back(buffer, static_cast<std::size_t>(size));
      }
      grew.notify_all();
    }
  }

  std::string path;
  int fd = -1;
  std::array<int, 2> stopPipe = {-1, -1};
  std::mutex lock;
  std::condition_variable grew;
  std::vector<std::string> messages;
  unsigned markers = 0;
  std::thread reader;
};

}  // namespace ServiceTest
