// Serial device access on POSIX systems (Linux): termios2 for the 250000 baud
// rate, which the classic termios speed table cannot express.
#include "ComPort.h"

#include <asm/ioctls.h>
#include <asm/termbits.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <iostream>
#include <string>

#include "PortName.h"

// <sys/ioctl.h> would bring the classic termios records, which clash with termios2.
extern "C" int ioctl(int fd, unsigned long request, ...) noexcept;

namespace RovikSerialWrapper {

namespace {

constexpr unsigned kBaudRate = 250000;  // bits per second of the controller's line

void Report(const char* message) { std::cout << message << std::endl; }

// COMn is the n-th serial port; POSIX counts them from ttyS0.
std::string DevicePath(const char* name) {
  const auto number = ComNumber(name);
  if (!number) return name;
  if (*number == 0) return {};
  return "/dev/ttyS" + std::to_string(*number - 1);
}

// Raw 8N1 with no flow control of any kind: the protocol sends every byte
// value, 0x11 and 0x13 (XON/XOFF) among them, and must get each back unchanged.
void MakeRaw(struct termios2& tio) {
  tio.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL |
                                        IXON | IXOFF | IXANY | INPCK | IUCLC | IMAXBEL);
  tio.c_iflag |= IGNPAR;
  tio.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  tio.c_lflag &=
      ~static_cast<tcflag_t>(ECHO | ECHONL | ECHOE | ECHOK | ICANON | ISIG | IEXTEN | NOFLSH);
  tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS | CBAUD | (CBAUD << 16));
  tio.c_cflag |= CS8 | CREAD | CLOCAL | BOTHER | (BOTHER << 16);
  tio.c_ispeed = kBaudRate;
  tio.c_ospeed = kBaudRate;
  // A read waits for the first byte without a time-out.
  tio.c_cc[VMIN] = 1;
  tio.c_cc[VTIME] = 0;
}

// Gives up a device that was opened but could not be made ready.
void Release(int fd) {
  ioctl(fd, TIOCNXCL);
  close(fd);
}

}  // namespace

bool ComPort::Open(const char* name) {
  if (!CheckPortName(name)) return false;

  const std::string path = DevicePath(name);
  // Non-blocking until CLOCAL is set, so a line without carrier cannot hold the open.
  const int fd = path.empty() ? -1 : open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    Report("Error opening COM Port!");
    return false;
  }
  // The advisory lock also refuses a second open by root, which TIOCEXCL lets through.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    close(fd);
    Report("Error opening COM Port!");
    return false;
  }

  struct termios2 tio {};
  if (ioctl(fd, TCGETS2, &tio) != 0) {
    close(fd);
    Report("Error getting serial port state!");
    return false;
  }
  if (ioctl(fd, TIOCEXCL) != 0) {
    close(fd);
    Report("Error opening COM Port!");
    return false;
  }

  MakeRaw(tio);
  if (ioctl(fd, TCSETS2, &tio) != 0) {
    Release(fd);
    Report("Error setting COM state!");
    return false;
  }
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    Release(fd);
    Report("Error setting COM state!");
    return false;
  }

  // A second Open on an open port moves to the new device instead of leaking the old one.
  if (isOpen) Close();
  handle = fd;
  isOpen = true;
  return true;
}

bool ComPort::Close() {
  if (!isOpen) return false;
  isOpen = false;
  const int fd = static_cast<int>(handle);
  handle = kInvalidHandle;
  // The exclusive flag belongs to the terminal, not to our descriptor: clear it
  // so the next open of a line that stays alive (a pseudo-terminal) succeeds.
  ioctl(fd, TIOCNXCL);
  return close(fd) == 0;
}

bool ComPort::Write(const void* buffer, unsigned count) {
  if (count == 0) return true;
  if (handle == kInvalidHandle) return false;
  const auto* bytes = static_cast<const unsigned char*>(buffer);
  unsigned total = 0;
  while (total < count) {
    const ssize_t n = write(static_cast<int>(handle), bytes + total, count - total);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    total += static_cast<unsigned>(n);
  }
  return true;
}

bool ComPort::Read(void* buffer, unsigned count) {
  if (count == 0) return true;
  if (handle == kInvalidHandle) return false;
  auto* bytes = static_cast<unsigned char*>(buffer);
  unsigned total = 0;
  while (total < count) {
    const ssize_t n = read(static_cast<int>(handle), bytes + total, count - total);
    if (n < 0 && errno == EINTR) continue;
    // End of file or EIO: the line hung up and no more bytes will come.
    if (n <= 0) return false;
    total += static_cast<unsigned>(n);
  }
  return true;
}

}  // namespace RovikSerialWrapper
