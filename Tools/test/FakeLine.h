// A made-up controller on a pseudo-terminal, for the lines the simulator
// always gets right: one that answers every 4-byte packet with fixed bytes,
// one that answers whatever it hears with noise, one that echoes.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace RovikctlTest {

class FakeLine {
 public:
  enum class Answer {
    kFixed,  // `reply` after every 4 bytes received
    kNoise,  // 8 random bytes for every read, from a fixed seed
    kEcho,   // every byte back as it came
  };

  explicit FakeLine(Answer answer, std::vector<std::uint8_t> reply = {})
      : mode(answer), fixed(std::move(reply)) {
    master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
      throw std::runtime_error("no pseudo-terminal");
    }
    path = ptsname(master);
    // Held open, so the line stays up between the tool's opens.
    slave = open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    answering = std::thread([this] { Run(); });
  }
  ~FakeLine() {
    stopping = true;
    answering.join();
    close(slave);
    close(master);
  }
  FakeLine(const FakeLine&) = delete;
  FakeLine& operator=(const FakeLine&) = delete;

  const std::string& Path() const { return path; }

 private:
  void Run() {
    std::mt19937 noise(20240601);
    std::size_t packetBytes = 0;
    while (!stopping) {
      pollfd watched{master, POLLIN, 0};
      if (poll(&watched, 1, 50) <= 0 || (watched.revents & POLLIN) == 0) continue;
      std::uint8_t bytes[256];
      const ssize_t got = read(master, bytes, sizeof bytes);
      if (got <= 0) continue;
      std::vector<std::uint8_t> out;
      if (mode == Answer::kEcho) out.assign(bytes, bytes + got);
      if (mode == Answer::kNoise) {
        for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(noise()));
      }
      if (mode == Answer::kFixed) {
        for (ssize_t i = 0; i < got; ++i) {
          if (++packetBytes % 4 == 0) out.insert(out.end(), fixed.begin(), fixed.end());
        }
      }
      [[maybe_unused]] const ssize_t written = write(master, out.data(), out.size());
    }
  }

  Answer mode;
  std::vector<std::uint8_t> fixed;
  int master = -1;
  int slave = -1;
  std::string path;
  std::atomic<bool> stopping{false};
  std::thread answering;
};

}  // namespace RovikctlTest
