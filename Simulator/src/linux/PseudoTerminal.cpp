/*
 * Provides a serial line over a Linux pseudo-terminal: the simulator reads and writes the master
 * end while a client opens the slave by its path. The worker sleeps in Wait() until client bytes,
 * room to write, a wake-up or the deadline, then calls the non-blocking Read() and Write(). Wake()
 * reaches a sleeping worker through a pipe that is polled beside the master. An inotify watch on
 * the slave reports closes, which is when an exclusive mark left by a vanished client is cleared.
 * HangUp() sets the master to -1, and from then on Wait(), Read() and Write() return empty
 * results.
 */
#include "PseudoTerminal.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>

namespace RcmSim {
namespace {

// errno is copied first because building the message may allocate and change it.
[[noreturn]] void ThrowLineError(const std::string& what) {
  const int error = errno;
  throw std::runtime_error(what + ": " + std::system_category().message(error));
}

// Resetting to -1 makes a second close harmless, as when the destructor follows HangUp(); the
// number may by then belong to another descriptor.
void CloseIfOpen(int& fd) {
  if (fd >= 0) {
    ::close(fd);
    fd = -1;
  }
}

// Whether a descriptor other than `own` of this process has the terminal that
// `status` describes open; a client may live in this process too. Another
// devpts (a container's, a sandbox's) numbers its terminals from 0 with the
// same device numbers: only this one's devpts counts.
bool OthersHold(const struct stat& status, int own) {
  namespace fs = std::filesystem;
  const std::string self = std::to_string(::getpid());
  const std::string ownName = std::to_string(own);
  std::error_code error;
  for (fs::directory_iterator process("/proc", error), end; !error && process != end;
       process.increment(error)) {
    const std::string name = process->path().filename().string();
    // Skipping names that are not process ids also skips /proc/self, through which our own slave
    // would be counted as another holder.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code fdError;
    // A process whose descriptors may not be listed sets only fdError, so the search goes on with
    // the next one.
    for (fs::directory_iterator fd(process->path() / "fd", fdError), fdEnd; !fdError && fd != fdEnd;
         fd.increment(fdError)) {
      if (name == self && fd->path().filename() == ownName) continue;
      struct stat target {};
      if (::stat(fd->path().c_str(), &target) == 0 && S_ISCHR(target.st_mode) &&
          target.st_rdev == status.st_rdev && target.st_dev == status.st_dev) {
        return true;
      }
    }
  }
  return false;
}

bool SetFlags(int fd, int statusFlags) {
  const int old = ::fcntl(fd, F_GETFL);
  return old >= 0 && ::fcntl(fd, F_SETFL, old | statusFlags) == 0 &&
         ::fcntl(fd, F_SETFD, FD_CLOEXEC) == 0;
}

}  // namespace

PseudoTerminal::PseudoTerminal() {
  try {
    master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0) ThrowLineError("posix_openpt");
    if (!SetFlags(master, O_NONBLOCK)) ThrowLineError("fcntl on the master");
    if (::grantpt(master) != 0) ThrowLineError("grantpt");
    if (::unlockpt(master) != 0) ThrowLineError("unlockpt");
    std::array<char, 128> name{};
    // ptsname_r returns its error number, while ThrowLineError() reads errno.
    if (const int error = ::ptsname_r(master, name.data(), name.size()); error != 0) {
      errno = error;
      ThrowLineError("ptsname_r");
    }
    slavePath = name.data();

    // Held open for the object's lifetime: with no slave open, reads on the master fail with EIO,
    // so a client closing its end would look like a broken line.
    slave = ::open(slavePath.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave < 0) ThrowLineError("open " + slavePath);
    termios line{};
    if (::tcgetattr(slave, &line) != 0) ThrowLineError("tcgetattr");
    ::cfmakeraw(&line);
    line.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
    line.c_cflag |= CLOCAL | CREAD;
    line.c_cc[VMIN] = 1;
    line.c_cc[VTIME] = 0;
    if (::tcsetattr(slave, TCSANOW, &line) != 0) ThrowLineError("tcsetattr");

    std::array<int, 2> pipeEnds{};
    if (::pipe(pipeEnds.data()) != 0) ThrowLineError("pipe");
    wakeRead = pipeEnds[0];
    wakeWrite = pipeEnds[1];
    if (!SetFlags(wakeRead, O_NONBLOCK) || !SetFlags(wakeWrite, O_NONBLOCK)) {
      ThrowLineError("fcntl on the wake pipe");
    }
    // Without it the line works all the same; only a killed client's mark stays.
    closes = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (closes >= 0 &&
        ::inotify_add_watch(closes, slavePath.c_str(), IN_CLOSE_WRITE | IN_CLOSE_NOWRITE) < 0) {
      CloseIfOpen(closes);
    }
  } catch (...) {
    // The destructor does not run when a constructor throws, so what was opened so far is closed
    // here.
    CloseIfOpen(closes);
    CloseIfOpen(wakeWrite);
    CloseIfOpen(wakeRead);
    CloseIfOpen(slave);
    CloseIfOpen(master);
    throw;
  }
}

PseudoTerminal::~PseudoTerminal() {
  CloseIfOpen(closes);
  CloseIfOpen(wakeWrite);
  CloseIfOpen(wakeRead);
  CloseIfOpen(master);
  CloseIfOpen(slave);
}

PseudoTerminal::Readiness PseudoTerminal::Wait(std::optional<Clock::time_point> deadline,
                                               bool wantWrite) {
  Readiness ready;
  if (master < 0) return ready;
  std::array<pollfd, 3> fds{};
  fds[0] = {master, static_cast<short>(POLLIN | (wantWrite ? POLLOUT : 0)), 0};
  fds[1] = {wakeRead, POLLIN, 0};
  // poll skips a negative descriptor.
  fds[2] = {closes, POLLIN, 0};

  timespec timeout{};
  timespec* timeoutPointer = nullptr;
  if (deadline) {
    // A deadline already past becomes a zero timeout, which only polls; without a deadline the
    // wait is unbounded. With 1.5 ms left, tv_sec is 0 and tv_nsec is 1500000.
    const auto left = std::max(Clock::duration::zero(), *deadline - Clock::now());
    const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
    timeout.tv_sec = static_cast<time_t>(nanoseconds / 1000000000);
    timeout.tv_nsec = static_cast<long>(nanoseconds % 1000000000);
    timeoutPointer = &timeout;
  }
  if (::ppoll(fds.data(), fds.size(), timeoutPointer, nullptr) < 0) {
    // A signal ends the wait early with nothing ready, so callers must work out their deadlines
    // again.
    if (errno == EINTR) return ready;
    throw std::system_error(errno, std::system_category(), "ppoll");
  }
  if (fds[1].revents != 0) {
    std::array<char, 64> drain{};
    // Emptying the pipe folds several wake-ups into one; the read end is non-blocking, so the loop
    // stops once it is empty.
    while (::read(wakeRead, drain.data(), drain.size()) > 0) {
    }
  }
  if (fds[2].revents != 0) {
    alignas(inotify_event) std::array<char, 4096> events{};
    while (::read(closes, events.data(), events.size()) > 0) {
    }
    ReleaseAbandonedMark();
  }
  // Hang-up and error count as readable so that the Read() that follows meets the failure and
  // throws it.
  ready.readable = (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0;
  ready.writable = (fds[0].revents & POLLOUT) != 0;
  return ready;
}

std::size_t PseudoTerminal::Read(std::uint8_t* data, std::size_t size) {
  if (master < 0) return 0;
  const ssize_t got = ::read(master, data, size);
  if (got >= 0) return static_cast<std::size_t>(got);
  if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return 0;
  throw std::system_error(errno, std::system_category(), "read from the line");
}

std::size_t PseudoTerminal::Write(const std::uint8_t* data, std::size_t size) {
  if (master < 0 || size == 0) return 0;
  const ssize_t put = ::write(master, data, size);
  // May be fewer bytes than asked for; the caller keeps the rest and waits for room.
  if (put >= 0) return static_cast<std::size_t>(put);
  if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return 0;
  throw std::system_error(errno, std::system_category(), "write to the line");
}

void PseudoTerminal::Wake() {
  const char token = 1;
  // A full pipe already holds a wake-up; nothing else can go wrong here that
  // the waiting side would not see anyway.
  [[maybe_unused]] const ssize_t ignored = ::write(wakeWrite, &token, 1);
}

std::size_t PseudoTerminal::UnreadByClient() {
  // Polling the slave first moves bytes still on their way from the master
  // into the slave's input queue, so the count below includes them.
  pollfd ready{slave, POLLIN, 0};
  ::poll(&ready, 1, 0);
  int unread = 0;
  if (::ioctl(slave, FIONREAD, &unread) != 0) return 0;
  return static_cast<std::size_t>(std::max(unread, 0));
}

void PseudoTerminal::HangUp() { CloseIfOpen(master); }

void PseudoTerminal::ReleaseAbandonedMark() {
  int marked = 0;
  // The exclusive mark belongs to the terminal, not to a descriptor, so our own open slave keeps
  // it alive after the client is gone.
  if (::ioctl(slave, TIOCGEXCL, &marked) != 0 || marked == 0) return;
  struct stat status {};
  if (::fstat(slave, &status) != 0 || OthersHold(status, slave)) return;
  ::ioctl(slave, TIOCNXCL);
}

// Affects the calling thread only, so the worker calls it itself. Linux's usual timer slack of 50
// microseconds would exceed the 40 microseconds of one paced byte.
void PseudoTerminal::PrepareThreadForShortSleeps() {
  ::prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
}

}  // namespace RcmSim
