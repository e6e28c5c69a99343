// Serial device access on Linux: termios2 for the 250000 baud rate, which the
// classic termios speed table cannot express.
#include "ComPort.h"

#include <asm/ioctls.h>
#include <asm/termbits.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/file.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>

#include "PortName.h"

// <sys/ioctl.h> would bring the classic termios records, which clash with termios2.
extern "C" int ioctl(int fd, unsigned long request, ...) noexcept;

namespace RovikSerialWrapper {

namespace {

constexpr unsigned kBaudRate = 250000;   // bits per second of the controller's line
constexpr double kRateTolerance = 0.03;  // adapters quantise the rate; 249600 still works

// COMn is the n-th serial port; Linux counts them from ttyS0.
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

bool NearTheRate(speed_t rate) {
  return std::fabs(static_cast<double>(rate) - kBaudRate) <= kRateTolerance * kBaudRate;
}

// A UART that cannot run at the rate keeps its old one without an error, so
// only the settings read back tell. An input speed of 0 means "as the output".
std::string RateProblem(const struct termios2& tio) {
  const speed_t in = tio.c_ispeed == 0 ? tio.c_ospeed : tio.c_ispeed;
  if (NearTheRate(tio.c_ospeed) && NearTheRate(in)) return {};
  return "the device runs at " + std::to_string(tio.c_ospeed) + " baud out and " +
         std::to_string(in) + " in, not " + std::to_string(kBaudRate);
}

// USB serial adapters otherwise hold received bytes for their latency timer
// (often 16 ms) before passing them on. Devices without the setting refuse it,
// which is harmless.
void RequestLowLatency(int fd) {
  struct serial_struct serial {};
  if (ioctl(fd, TIOCGSERIAL, &serial) != 0) return;
  if ((serial.flags & ASYNC_LOW_LATENCY) != 0) return;
  serial.flags |= ASYNC_LOW_LATENCY;
  ioctl(fd, TIOCSSERIAL, &serial);
}

// Descriptors 0 to 2 are the program's standard streams: a port opened while
// one of them was closed would receive what the program prints.
int AboveStandardStreams(int fd) {
  if (fd < 0 || fd > 2) return fd;
  const int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
  const int error = errno;
  close(fd);
  errno = error;
  return moved;
}

// Puts back what the device had and gives it up.
bool ReleaseDevice(int fd, const struct termios2* before) {
  // The exclusive flag belongs to the terminal, not to our descriptor: clear it
  // so the next open of a line that stays alive (a pseudo-terminal) succeeds.
  ioctl(fd, TIOCNXCL);
  if (before != nullptr) ioctl(fd, TCSETS2, before);
  return close(fd) == 0;
}

}  // namespace

// The settings the device had before Open changed them, put back by Close, so
// a terminal opened by mistake is left as it was.
struct ComPort::Device {
  struct termios2 before {};
};

ComPort::ComPort() = default;

ComPort::~ComPort() = default;

bool ComPort::Open(const char* name) {
  if (!CheckPortName(name, printer)) {
    failureReason = name == nullptr ? "no port name given" : "not a valid COM port name";
    return false;
  }

  int fd = -1;
  bool exclusive = false;
  // The one way out after a failed step: give up what was taken, say why.
  const auto fail = [&](const char* message, const std::string& reason) {
    if (exclusive) ioctl(fd, TIOCNXCL);
    if (fd >= 0) close(fd);
    failureReason = reason;
    printer.Line(message);
    return false;
  };

  const std::string path = DevicePath(name);
  if (path.empty()) return fail("Error opening COM Port!", std::strerror(ENOENT));
  // Non-blocking until CLOCAL is set, so a line without carrier cannot hold the open.
  fd = AboveStandardStreams(open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  if (fd < 0) return fail("Error opening COM Port!", std::strerror(errno));
  // The advisory lock also refuses a second open by root, which TIOCEXCL lets through.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno == EWOULDBLOCK ? EBUSY : errno;
    return fail("Error opening COM Port!", std::strerror(error));
  }

  struct termios2 tio {};
  if (ioctl(fd, TCGETS2, &tio) != 0)
    return fail("Error getting serial port state!", std::strerror(errno));
  auto opened = std::make_unique<Device>();
  opened->before = tio;
  if (ioctl(fd, TIOCEXCL) != 0) return fail("Error opening COM Port!", std::strerror(errno));
  exclusive = true;

  MakeRaw(tio);
  if (ioctl(fd, TCSETS2, &tio) != 0) return fail("Error setting COM state!", std::strerror(errno));
  struct termios2 actual {};
  if (ioctl(fd, TCGETS2, &actual) != 0)
    return fail("Error setting COM state!", std::strerror(errno));
  const std::string rateProblem = RateProblem(actual);
  if (!rateProblem.empty()) return fail("Error setting COM state!", rateProblem);
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0)
    return fail("Error setting COM state!", std::strerror(errno));
  RequestLowLatency(fd);
  // Replies that came late to an earlier program are not this one's.
  ioctl(fd, TCFLSH, TCIFLUSH);

  failureReason.clear();
  std::unique_ptr<Device> oldDevice = std::move(deviceState);
  const Handle old = Adopt(fd);
  deviceState = std::move(opened);
  // The old device is released only now that no exchange can reach it.
  if (old != kInvalidHandle)
    ReleaseDevice(static_cast<int>(old), oldDevice ? &oldDevice->before : nullptr);
  return true;
}

bool ComPort::Close() {
  if (!isOpen.load()) return false;
  const int fd = static_cast<int>(Release());
  const std::unique_ptr<Device> closing = std::move(deviceState);
  return ReleaseDevice(fd, closing ? &closing->before : nullptr);
}

bool ComPort::Write(const void* buffer, unsigned count) {
  if (count == 0) return true;
  const Handle device = handle.load(std::memory_order_relaxed);
  if (device == kInvalidHandle) return false;
  const auto* bytes = static_cast<const unsigned char*>(buffer);
  unsigned total = 0;
  while (total < count) {
    const ssize_t n = write(static_cast<int>(device), bytes + total, count - total);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    total += static_cast<unsigned>(n);
  }
  return true;
}

bool ComPort::ReadBy(void* buffer, unsigned count, Clock::time_point deadline) {
  timedOut = false;
  received = 0;
  if (count == 0) return true;
  const Handle device = handle.load(std::memory_order_relaxed);
  if (device == kInvalidHandle) return false;
  const int fd = static_cast<int>(device);
  const bool limited = deadline != Clock::time_point::max();
  auto* bytes = static_cast<unsigned char*>(buffer);
  unsigned& total = received;
  while (total < count) {
    if (limited) {
      struct pollfd ready {
        fd, POLLIN, 0
      };
      const int n = poll(&ready, 1, MillisecondsUntil(deadline));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return false;
      if (n == 0) {
        timedOut = true;
        return false;
      }
      // A hang-up or error is seen by the read below as end of file or EIO.
    }
    const ssize_t n = read(fd, bytes + total, count - total);
    if (n < 0 && errno == EINTR) continue;
    // End of file or EIO: the line hung up and no more bytes will come.
    if (n <= 0) return false;
    total += static_cast<unsigned>(n);
  }
  return true;
}

void ComPort::DropInput() {
  const Handle device = handle.load(std::memory_order_relaxed);
  if (device != kInvalidHandle) ioctl(static_cast<int>(device), TCFLSH, TCIFLUSH);
}

}  // namespace RovikSerialWrapper
