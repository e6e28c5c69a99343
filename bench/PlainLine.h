// The baseline client: the same bytes as the driver's exchanges, moved with
// plain system calls on a raw line and nothing else.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace Bench {

// Writes the packet to `fd` and reads exactly `replySize` bytes back; false when the line failed.
bool PlainExchange(int fd, const std::uint8_t* packet, std::size_t size, std::uint8_t* reply,
                   std::size_t replySize);

// A descriptor of this process that is open on `path`, e.g. the one a driver
// object opened; -1 when there is none.
int DescriptorOpenOn(const std::string& path);

class PlainLine {
 public:
  // Opens the device read-write and makes the line raw; throws std::runtime_error on failure.
  explicit PlainLine(const std::string& path);
  ~PlainLine();
  PlainLine(const PlainLine&) = delete;
  PlainLine& operator=(const PlainLine&) = delete;

  bool Exchange(const std::uint8_t* packet, std::size_t size, std::uint8_t* reply,
                std::size_t replySize) {
    return PlainExchange(fd, packet, size, reply, replySize);
  }

 private:
  int fd;
};

}  // namespace Bench
