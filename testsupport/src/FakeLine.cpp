/*
 * Plays the device end of a serial line: a thread reads the master side of a pseudo-terminal and
 * writes back an answer chosen by the mode, while the program under test opens the slave side by
 * its path. The constructor opens both sides before it starts the thread, and the destructor joins
 * the thread before it closes them, so the descriptors stay valid for as long as Run uses them.
 */
#include "TestSupport/FakeLine.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <random>
#include <stdexcept>
#include <utility>

namespace TestSupport {

namespace {

constexpr std::size_t kPacketBytes = 4;
constexpr std::size_t kReplyBytes = 6;
constexpr std::size_t kNoiseBytes = 8;

}  // namespace

FakeLine::FakeLine(Answer answer, std::vector<std::uint8_t> reply)
    : mode(answer), fixed(std::move(reply)) {
  master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  // The slave side cannot be opened until it has been granted and unlocked.
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
    if (master >= 0) close(master);
    throw std::runtime_error("no pseudo-terminal");
  }
  path = ptsname(master);
  // Held open, so the line stays up between the opens of the program under test.
  slave = open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  answering = std::thread([this] { Run(); });
}

FakeLine::~FakeLine() {
  stopping = true;
  answering.join();
  close(slave);
  close(master);
}

void FakeLine::Run() {
  // The fixed seed repeats the same byte sequence on each run.
  std::mt19937 noise(20240601);
  // Counts across reads, since a packet may arrive in pieces: reads of 3 and then 5 bytes give no
  // answer and then two.
  std::size_t received = 0;
  while (!stopping) {
    // A short poll, so the destructor's stop is seen soon.
    pollfd watched{master, POLLIN, 0};
    if (poll(&watched, 1, 50) <= 0 || (watched.revents & POLLIN) == 0) continue;
    std::uint8_t bytes[256];
    const ssize_t got = read(master, bytes, sizeof bytes);
    if (got <= 0) continue;
    std::vector<std::uint8_t> out;
    switch (mode) {
      case Answer::kEcho:
        out.assign(bytes, bytes + got);
        break;
      case Answer::kNoise:
        // One burst for each read, however many bytes or packets it brought.
        for (std::size_t i = 0; i < kNoiseBytes; ++i) {
          out.push_back(static_cast<std::uint8_t>(noise()));
        }
        break;
      case Answer::kFixed:
      case Answer::kGarbled:
        for (ssize_t i = 0; i < got; ++i) {
          if (++received % kPacketBytes != 0) continue;
          if (mode == Answer::kFixed) {
            out.insert(out.end(), fixed.begin(), fixed.end());
            continue;
          }
          unsigned sum = 0;
          for (std::size_t k = 0; k < kReplyBytes; ++k) {
            out.push_back(static_cast<std::uint8_t>(noise()));
            // If the sum comes to 512, raising the last byte makes it 513; a last byte of 255
            // wraps to 0 and makes it 257. Both leave 1 modulo 256.
            sum += out.back();
          }
          // A sum of 0 would pass the reply check.
          if (sum % 256 == 0) ++out.back();
        }
        break;
    }
    [[maybe_unused]] const ssize_t written = write(master, out.data(), out.size());
  }
}

}  // namespace TestSupport
