#include "PortLink.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <utility>

namespace RcmSim {
namespace {

// Rounds of opening the lock file while earlier holders remove theirs.
constexpr int kLockAttempts = 100;

std::string Reason(int error) { return std::strerror(error); }

// What the link at `path` leads to; empty when it is no link.
std::string LinkTarget(const std::string& path) {
  char target[4096];
  const ssize_t length = ::readlink(path.c_str(), target, sizeof target - 1);
  return length < 0 ? std::string() : std::string(target, static_cast<std::size_t>(length));
}

// The process number a holder wrote into its lock; empty when there is none.
std::string Holder(int fd) {
  char text[32] = {};
  const ssize_t length = ::pread(fd, text, sizeof text - 1, 0);
  std::string holder(text, length > 0 ? static_cast<std::size_t>(length) : 0);
  const std::size_t end = holder.find_first_not_of("0123456789");
  if (end != std::string::npos) holder.erase(end);
  return holder;
}

// Clears the way for a new link: only a simulator's old link may go. The lock
// is held, so no running simulator serves that link.
void ClearStaleLink(const std::string& path) {
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0) return;
  if (!S_ISLNK(status.st_mode)) {
    throw std::runtime_error("--link: cannot create " + path +
                             ": File exists (it is no simulator's link; remove it or choose "
                             "another path)");
  }
  const std::string target = LinkTarget(path);
  const bool dangling = ::stat(path.c_str(), &status) != 0;
  if (!dangling && target.rfind("/dev/pts/", 0) != 0) {
    throw std::runtime_error("--link: " + path + " is a link to " + target +
                             ", which no simulator made; remove it or choose another path");
  }
  ::unlink(path.c_str());
}

}  // namespace

PortLink::PortLink(std::string linkPath, const std::string& target)
    : path(std::move(linkPath)), lockPath(path + ".lock") {
  Lock();
  try {
    Publish(target);
  } catch (...) {
    Unlock();
    throw;
  }
}

PortLink::~PortLink() {
  Withdraw();
  Unlock();
}

void PortLink::Withdraw() {
  // Only this simulator's link goes; anything put there by hand stays.
  if (!published.empty() && LinkTarget(path) == published) ::unlink(path.c_str());
  published.clear();
}

void PortLink::Publish(const std::string& target) {
  Withdraw();
  ClearStaleLink(path);
  if (::symlink(target.c_str(), path.c_str()) != 0) {
    throw std::runtime_error("--link: cannot create " + path + ": " + Reason(errno));
  }
  published = target;
}

void PortLink::Lock() {
  for (int attempt = 0; attempt < kLockAttempts; ++attempt) {
    const int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) {
      throw std::runtime_error("--link: cannot create the lock " + lockPath + ": " + Reason(errno) +
                               "; choose a path in a folder you may write to");
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      const int error = errno;
      const std::string holder = Holder(fd);
      ::close(fd);
      if (error == EWOULDBLOCK) {
        throw std::runtime_error("--link: " + path + " is served by a running rcm-sim" +
                                 (holder.empty() ? "" : " (process " + holder + ")") +
                                 "; stop it or choose another path");
      }
      throw std::runtime_error("--link: cannot lock " + lockPath + ": " + Reason(error));
    }
    // A holder that ended meanwhile removed the file this descriptor names;
    // the lock counts only on the file at the path.
    struct stat held {};
    struct stat named {};
    if (::fstat(fd, &held) == 0 && ::stat(lockPath.c_str(), &named) == 0 &&
        held.st_dev == named.st_dev && held.st_ino == named.st_ino) {
      lock = fd;
      const std::string pid = std::to_string(::getpid()) + "\n";
      // Only for the message another simulator gives; the lock is what counts.
      if (::ftruncate(lock, 0) == 0) {
        [[maybe_unused]] const ssize_t ignored = ::pwrite(lock, pid.data(), pid.size(), 0);
      }
      return;
    }
    ::close(fd);
  }
  throw std::runtime_error("--link: cannot lock " + lockPath +
                           ": other simulators keep replacing it; try again");
}

void PortLink::Unlock() {
  if (lock < 0) return;
  // Removed while still held, so that whoever opened it meanwhile sees it gone
  // once it gets the lock, and tries the path again.
  ::unlink(lockPath.c_str());
  ::close(lock);
  lock = -1;
}

}  // namespace RcmSim
