#include "ReportStream.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <utility>

namespace SensorBoardSim {

namespace {

// Where a board's own devpts instance is mounted while its node is bound; a
// dot name, so the /dev watch (hidraw* only) does not report it.
constexpr char kInstanceDirectory[] = "/dev/.hid-sim-pts";
constexpr char kFirstSlave[] = "0";         // a fresh instance's first terminal
constexpr std::size_t kMaxWholeRead = 255;  // the largest VMIN a terminal takes

}  // namespace

ReportStream::ReportStream(const std::string& nodePath, std::vector<std::uint8_t> bytes,
                           AccessWatch& watch)
    : node(nodePath), report(std::move(bytes)) {
  MakeDirectory(kInstanceDirectory);
  // An instance of our own: its terminals are nobody else's, and a user
  // namespace may mount it.
  Mount("devpts", kInstanceDirectory, "devpts", MS_NOSUID | MS_NOEXEC,
        "newinstance,ptmxmode=0666,mode=0666");
  const std::string instance = kInstanceDirectory;
  try {
    master.Reset(open((instance + "/ptmx").c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK));
    int unlock = 0;
    if (master.Get() < 0 || ioctl(master.Get(), TIOCSPTLCK, &unlock) != 0) {
      throw SystemError("open a terminal in " + instance);
    }
    // Set through an end of our own, taken and closed before the watch
    // begins; the terminal keeps its mode while the stream holds it.
    SetMode();
    watch.WatchEntry(instance, kFirstSlave, node);
    // mknod makes the mount point without opening it, which the /dev watch would report.
    if (mknod(node.c_str(), S_IFREG | 0666, 0) != 0) {
      throw SystemError("create " + node);
    }
    Mount((instance + "/" + kFirstSlave).c_str(), node, nullptr, MS_BIND, nullptr);
  } catch (...) {
    umount2(kInstanceDirectory, MNT_DETACH);
    rmdir(kInstanceDirectory);
    throw;
  }
  // The instance lives on through the open terminal and the bound node.
  umount2(kInstanceDirectory, MNT_DETACH);
  rmdir(kInstanceDirectory);
}

void ReportStream::SetMode() {
  const FileDescriptor slave(ioctl(master.Get(), TIOCGPTPEER, O_RDWR | O_NOCTTY | O_CLOEXEC));
  termios settings{};
  if (slave.Get() < 0 || tcgetattr(slave.Get(), &settings) != 0) {
    throw SystemError("open the terminal's other end");
  }
  // Bytes as they are, and a read waits for a whole report.
  cfmakeraw(&settings);
  settings.c_cc[VMIN] = static_cast<cc_t>(std::clamp<std::size_t>(report.size(), 1, kMaxWholeRead));
  settings.c_cc[VTIME] = 0;
  if (tcsetattr(slave.Get(), TCSANOW, &settings) != 0) {
    throw SystemError("set the terminal's mode");
  }
}

ReportStream::~ReportStream() {
  master.Reset();
  umount2(node.c_str(), MNT_DETACH);
  unlink(node.c_str());
}

void ReportStream::Send(AccessWatch& watch, std::string& accesses) {
  if (report.empty()) {
    return;
  }
  // The master side says hang-up while no end of the terminal is open.
  pollfd readers{master.Get(), POLLIN, 0};
  if (poll(&readers, 1, 0) < 0) {
    return;
  }
  if ((readers.revents & POLLHUP) == 0) {
    // Dropped when the queue is full, as hidraw drops a report then.
    if (write(master.Get(), report.data(), report.size()) > 0) {
      unread = true;
    }
    return;
  }
  if (!unread) {
    return;
  }
  // Only an end of the terminal can drop its input; opening one is seen
  // by the watch, so its open and close are taken out of the lines again.
  accesses += watch.Drain();
  {
    const FileDescriptor end(ioctl(master.Get(), TIOCGPTPEER, O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (end.Get() >= 0) {
      tcflush(end.Get(), TCIFLUSH);
    }
  }
  accesses += watch.DrainWithoutOneAccess(node);
  unread = false;
}

}  // namespace SensorBoardSim
