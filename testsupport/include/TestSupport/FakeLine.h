// A made-up controller on a pseudo-terminal, for the lines the simulator
// always gets right: one that answers every 4-byte packet with fixed bytes,
// one that answers whatever it hears with noise, one whose replies are
// garbled, one that echoes.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace TestSupport {

class FakeLine {
 public:
  enum class Answer {
    kFixed,    // `reply` after every 4 bytes received
    kNoise,    // 8 random bytes for every read, from a fixed seed
    kGarbled,  // 6 random bytes after every 4 received, never summing to 0 modulo 256
    kEcho,     // every byte back as it came
  };

  // Throws std::runtime_error when no pseudo-terminal can be had.
  explicit FakeLine(Answer answer, std::vector<std::uint8_t> reply = {});
  ~FakeLine();
  FakeLine(const FakeLine&) = delete;
  FakeLine& operator=(const FakeLine&) = delete;

  // The device to open, e.g. /dev/pts/7.
  const std::string& Path() const { return path; }

 private:
  void Run();

  Answer mode;
  std::vector<std::uint8_t> fixed;
  int master = -1;
  int slave = -1;
  std::string path;
  std::atomic<bool> stopping{false};
  std::thread answering;
};

}  // namespace TestSupport
