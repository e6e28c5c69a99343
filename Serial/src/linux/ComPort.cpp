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

#include <algorithm>
#include <cstring>
#include <string>

#include "ComPortCalls.h"
#include "PortName.h"

// <sys/ioctl.h> would bring the classic termios records, which clash with termios2.
extern "C" int ioctl(int fd, unsigned long request, ...) noexcept;

namespace RovikSerialWrapper {

namespace {

// Constant, so that a test's table made while the program loads may copy it.
constexpr ComPortCalls kSystemCalls = {
    [](const char* path, int flags) { return ::open(path, flags); },
    [](int fd) { return ::close(fd); },
    [](int fd, int operation) { return ::flock(fd, operation); },
    [](int fd, unsigned long request, void* argument) { return ::ioctl(fd, request, argument); },
    [](int fd, int command, int argument) { return ::fcntl(fd, command, argument); },
    [](int fd, void* buffer, std::size_t count) { return ::read(fd, buffer, count); },
    [](int fd, const void* buffer, std::size_t count) { return ::write(fd, buffer, count); },
    [](struct pollfd* fds, nfds_t count, int timeoutMs) { return ::poll(fds, count, timeoutMs); },
};
const ComPortCalls* defaultCalls = &kSystemCalls;

// An integer argument of an ioctl request, as the kernel reads it.
void* IntegerArgument(unsigned long value) { return reinterpret_cast<void*>(value); }

constexpr unsigned kBaudRate = 250000;  // bits per second of the controller's line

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

// USB serial adapters otherwise hold received bytes for their latency timer
// (often 16 ms) before passing them on. Devices without the setting refuse it,
// which is harmless.
void RequestLowLatency(const ComPortCalls& calls, int fd) {
  struct serial_struct serial {};
  if (calls.ioctl(fd, TIOCGSERIAL, &serial) != 0) return;
  if ((serial.flags & ASYNC_LOW_LATENCY) != 0) return;
  serial.flags |= ASYNC_LOW_LATENCY;
  calls.ioctl(fd, TIOCSSERIAL, &serial);
}

// Descriptors 0 to 2 are the program's standard streams: a port opened while
// one of them was closed would receive what the program prints.
int AboveStandardStreams(const ComPortCalls& calls, int fd) {
  if (fd < 0 || fd > 2) return fd;
  const int moved = calls.fcntl(fd, F_DUPFD_CLOEXEC, 3);
  const int error = errno;
  calls.close(fd);
  errno = error;
  return moved;
}

}  // namespace

const ComPortCalls& SystemComPortCalls() { return kSystemCalls; }
const ComPortCalls& DefaultComPortCalls() { return *defaultCalls; }
void SetDefaultComPortCalls(const ComPortCalls* calls) {
  defaultCalls = calls != nullptr ? calls : &kSystemCalls;
}

// The settings the device had before Open changed them, put back by Close, so
// a terminal opened by mistake is left as it was.
struct ComPort::Device {
  struct termios2 before {};
};

void ComPort::DeviceDeleter::operator()(Device* device) const { delete device; }

// COMn is the n-th serial port; Linux counts them from ttyS0.
std::string ComPort::DevicePath(const char* name) {
  const auto number = ComNumber(name);
  if (!number) return name;
  if (*number == 0) return {};
  return "/dev/ttyS" + std::to_string(*number - 1);
}

ComPort::Attempt ComPort::OpenDevice(const std::string& path) {
  Attempt attempt;
  int fd = -1;
  bool exclusive = false;
  // Gives up what was taken and says which step failed.
  const auto fail = [&](const char* message, int error) {
    if (exclusive) calls.ioctl(fd, TIOCNXCL, nullptr);
    if (fd >= 0) calls.close(fd);
    attempt.refusal = Refusal{message, std::strerror(error)};
    return std::move(attempt);
  };

  // Non-blocking until CLOCAL is set, so a line without carrier cannot hold the open.
  fd = AboveStandardStreams(calls,
                            calls.open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  if (fd < 0) return fail("Error opening COM Port!", errno);
  // The advisory lock also refuses a second open by root, which TIOCEXCL lets through.
  if (calls.flock(fd, LOCK_EX | LOCK_NB) != 0)
    return fail("Error opening COM Port!", errno == EWOULDBLOCK ? EBUSY : errno);

  struct termios2 tio {};
  if (calls.ioctl(fd, TCGETS2, &tio) != 0) return fail("Error getting serial port state!", errno);
  attempt.device.reset(new Device{tio});
  if (calls.ioctl(fd, TIOCEXCL, nullptr) != 0) return fail("Error opening COM Port!", errno);
  exclusive = true;

  MakeRaw(tio);
  if (calls.ioctl(fd, TCSETS2, &tio) != 0) return fail("Error setting COM state!", errno);
  struct termios2 actual {};
  if (calls.ioctl(fd, TCGETS2, &actual) != 0) return fail("Error setting COM state!", errno);
  attempt.handle = fd;
  attempt.outRate = actual.c_ospeed;
  // An input speed of 0 means "as the output".
  attempt.inRate = actual.c_ispeed == 0 ? actual.c_ospeed : actual.c_ispeed;
  return attempt;
}

std::optional<ComPort::Refusal> ComPort::FinishOpen(Handle device) {
  const int fd = static_cast<int>(device);
  const int flags = calls.fcntl(fd, F_GETFL, 0);
  if (flags < 0 || calls.fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0)
    return Refusal{"Error setting COM state!", std::strerror(errno)};
  if (lowLatency) RequestLowLatency(calls, fd);
  // Replies that came late to an earlier program are not this one's.
  calls.ioctl(fd, TCFLSH, IntegerArgument(TCIFLUSH));
  return std::nullopt;
}

bool ComPort::ReleaseDevice(Handle device, const Device* had) const {
  const int fd = static_cast<int>(device);
  // The exclusive flag belongs to the terminal, not to our descriptor: clear it
  // so the next open of a line that stays alive (a pseudo-terminal) succeeds.
  calls.ioctl(fd, TIOCNXCL, nullptr);
  if (had != nullptr) calls.ioctl(fd, TCSETS2, const_cast<struct termios2*>(&had->before));
  return calls.close(fd) == 0;
}

bool ComPort::Write(const void* buffer, unsigned count) {
  if (count == 0) return true;
  const Handle device = handle.load(std::memory_order_relaxed);
  if (device == kInvalidHandle) return false;
  const auto* bytes = static_cast<const unsigned char*>(buffer);
  unsigned total = 0;
  while (total < count) {
    const ssize_t n = calls.write(static_cast<int>(device), bytes + total, count - total);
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
      const int n = calls.poll(&ready, 1, MillisecondsUntil(deadline));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return false;
      if (n == 0) {
        timedOut = true;
        return false;
      }
      // A hang-up or error is seen by the read below as end of file or EIO.
    }
    const ssize_t n = calls.read(fd, bytes + total, count - total);
    if (n < 0 && errno == EINTR) continue;
    // End of file or EIO: the line hung up and no more bytes will come.
    if (n <= 0) return false;
    total += static_cast<unsigned>(n);
  }
  return true;
}

unsigned ComPort::ReadAvailable(void* buffer, unsigned count) {
  const Handle device = handle.load(std::memory_order_relaxed);
  if (device == kInvalidHandle || count == 0) return 0;
  const int fd = static_cast<int>(device);
  int pending = 0;
  if (calls.ioctl(fd, FIONREAD, &pending) != 0 || pending <= 0) return 0;
  const ssize_t n =
      calls.read(fd, buffer, std::min<unsigned>(count, static_cast<unsigned>(pending)));
  return n > 0 ? static_cast<unsigned>(n) : 0;
}

}  // namespace RovikSerialWrapper
