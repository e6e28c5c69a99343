/*
 * Loops over write and read until a whole packet and a whole reply have moved, on a descriptor
 * either looked up through /proc or opened and owned by a PlainLine.
 */
#include "PlainLine.h"

#include <dirent.h>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>

namespace Bench {

bool PlainExchange(int fd, const std::uint8_t* packet, std::size_t size, std::uint8_t* reply,
                   std::size_t replySize) {
  for (std::size_t done = 0; done < size;) {
    const ssize_t n = write(fd, packet + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  for (std::size_t done = 0; done < replySize;) {
    // A read may return only part of the reply: 6 bytes arriving as 2 and then 4 take two passes.
    const ssize_t n = read(fd, reply + done, replySize - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

int DescriptorOpenOn(const std::string& path) {
  const std::unique_ptr<DIR, int (*)(DIR*)> fds(opendir("/proc/self/fd"), closedir);
  if (!fds) return -1;
  while (const dirent* entry = readdir(fds.get())) {
    const std::string link = std::string("/proc/self/fd/") + entry->d_name;
    char target[4096];
    const ssize_t length = readlink(link.c_str(), target, sizeof target - 1);
    // The link text must equal `path` exactly, and readlink adds no terminating null, so `length`
    // bounds it. The "." and ".." entries are not links and drop out with -1.
    if (length > 0 && path == std::string(target, static_cast<std::size_t>(length))) {
      return std::atoi(entry->d_name);
    }
  }
  return -1;
}

PlainLine::PlainLine(const std::string& path)
    : fd(open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC)) {
  if (fd < 0) throw std::runtime_error("open " + path + ": " + std::strerror(errno));
  termios line{};
  if (tcgetattr(fd, &line) == 0) {
    cfmakeraw(&line);
    // Block until at least one byte arrives, with no timer, so silence on the line never looks
    // like the zero-byte read that PlainExchange takes for failure.
    line.c_cc[VMIN] = 1;
    line.c_cc[VTIME] = 0;
    tcsetattr(fd, TCSANOW, &line);
  }
}

PlainLine::~PlainLine() { close(fd); }

}  // namespace Bench
