// Who holds a port comes from /proc: each process's open descriptors, and for
// a pseudo-terminal's master side its fdinfo, which names the terminal's
// index. Why a port did not open comes from the device's owner, group and
// mode and the user's groups. The driver's reasons are strerror texts.
#include "PortAccess.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#include "ComPort.h"
#include "RovikDrive/Ports.h"
#include "linux/FirstLine.h"

namespace RovikSerialWrapper {

namespace {

namespace fs = std::filesystem;

constexpr char kProcDirectory[] = "/proc";
// The first of the eight majors of the pseudo-terminals' terminal side.
constexpr unsigned kPtySlaveMajor = 136;

std::string ReadWhole(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string UserName() {
  const passwd* entry = getpwuid(geteuid());
  return entry != nullptr ? entry->pw_name : "$USER";
}

std::string GroupName(gid_t gid) {
  const group* entry = getgrgid(gid);
  return entry != nullptr ? entry->gr_name : std::to_string(gid);
}

std::string OwnerName(uid_t uid) {
  const passwd* entry = getpwuid(uid);
  return entry != nullptr ? entry->pw_name : std::to_string(uid);
}

bool SessionInGroup(gid_t gid) {
  if (getegid() == gid) return true;
  const int count = getgroups(0, nullptr);
  if (count <= 0) return false;
  std::vector<gid_t> groups(static_cast<std::size_t>(count));
  const int got = getgroups(count, groups.data());
  for (int i = 0; i < got; ++i) {
    if (groups[static_cast<std::size_t>(i)] == gid) return true;
  }
  return false;
}

// The group database lists the user in it: usermod has added them, perhaps
// after this session began.
bool ListedInGroup(gid_t gid) {
  const passwd* user = getpwuid(geteuid());
  if (user == nullptr) return false;
  if (user->pw_gid == gid) return true;
  const group* entry = getgrgid(gid);
  if (entry == nullptr) return false;
  for (char** member = entry->gr_mem; *member != nullptr; ++member) {
    if (std::strcmp(*member, user->pw_name) == 0) return true;
  }
  return false;
}

DeviceAccess AccessOf(const std::string& device) {
  DeviceAccess access;
  struct stat status {};
  if (stat(device.c_str(), &status) != 0) return access;
  access.owner = OwnerName(status.st_uid);
  access.group = GroupName(status.st_gid);
  access.mode = status.st_mode & 07777;
  access.sessionInGroup = SessionInGroup(status.st_gid);
  access.listedInGroup = ListedInGroup(status.st_gid);
  return access;
}

// The index of the pseudo-terminal whose master side the descriptor `fd` of
// `process` is, when it is one of the devpts `instance`; -1 for any other
// file. Another devpts (a container's, a sandbox's) numbers its terminals
// from 0 too.
long MasterIndex(const fs::path& process, const fs::path& fd, dev_t instance) {
  std::error_code error;
  const fs::path target = fs::read_symlink(fd, error);
  if (error || target.filename() != "ptmx") return -1;
  const std::string fdinfo = ReadWhole(process / "fdinfo" / fd.filename());
  const auto opened = PtyInstanceOf(ReadWhole(process / "mountinfo"), MountIdOf(fdinfo));
  if (opened && (opened->major != major(instance) || opened->minor != minor(instance))) return -1;
  // A mount it no longer shows (a sandbox's, detached after the open): only
  // a master opened through this devpts itself is known to be of it.
  struct stat master {};
  if (!opened && (stat(fd.c_str(), &master) != 0 || master.st_dev != instance)) return -1;
  return PtyIndexOf(fdinfo);
}

struct Holding {
  std::vector<PortHolder> holders;  // other processes with the device open
  std::vector<PortHolder> farEnds;  // those holding the master side of its pseudo-terminal
};

// Processes other than this one with the character device behind `port`
// open. The program on the other end of a pseudo-terminal holds its master
// side: it is the line's peer, not a competitor, and counts as its far end.
Holding HoldingOf(const std::string& port) {
  Holding holding;
  const std::string device = DeviceForPort(port);
  struct stat status {};
  if (device.empty() || stat(device.c_str(), &status) != 0 || !S_ISCHR(status.st_mode)) {
    return holding;
  }
  // `rcm-sim --link` publishes its port as a link: the terminal is where it leads.
  std::error_code error;
  const long ptyIndex = PseudoTerminalNumber(fs::canonical(device, error).string());
  const long self = static_cast<long>(getpid());
  // Each devpts (a container's, a chroot's) numbers its terminals from 0 with
  // the same device numbers: only the same instance's terminal is this one.
  const bool pseudoTerminal =
      major(status.st_rdev) >= kPtySlaveMajor && major(status.st_rdev) < kPtySlaveMajor + 8;
  for (fs::directory_iterator process(kProcDirectory, error), end; !error && process != end;
       process.increment(error)) {
    const std::string name = process->path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const long pid = std::strtol(name.c_str(), nullptr, 10);
    if (pid == self) continue;
    bool holds = false;
    bool peer = false;
    std::error_code fdError;
    for (fs::directory_iterator fd(process->path() / "fd", fdError), fdEnd; !fdError && fd != fdEnd;
         fd.increment(fdError)) {
      struct stat target {};
      if (stat(fd->path().c_str(), &target) == 0 && S_ISCHR(target.st_mode) &&
          target.st_rdev == status.st_rdev && (!pseudoTerminal || target.st_dev == status.st_dev)) {
        holds = true;
      } else if (ptyIndex >= 0 &&
                 MasterIndex(process->path(), fd->path(), status.st_dev) == ptyIndex) {
        peer = true;
      }
    }
    const PortHolder holder{ReadFirstLine(process->path() / "comm"), pid};
    if (peer) {
      holding.farEnds.push_back(holder);
    } else if (holds) {
      holding.holders.push_back(holder);
    }
  }
  return holding;
}

// The errno whose text `reason` is; 0 for none of those the hints know.
int ErrorOf(const std::string& reason) {
  for (const int error : {EACCES, EPERM, ENOENT, EBUSY, EISDIR, ENXIO, ENODEV, ENOTTY}) {
    if (reason == std::strerror(error)) return error;
  }
  return 0;
}

}  // namespace

// COMn is the n-th serial port, as the driver opens it.
std::string DeviceForPort(const std::string& port) { return ComPort::DevicePath(port.c_str()); }

std::vector<PortHolder> PortHolders(const std::string& port) { return HoldingOf(port).holders; }

std::vector<PortHolder> PortFarEnds(const std::string& port) { return HoldingOf(port).farEnds; }

std::string OpenFailureHint(const std::string& port, const std::string& reason) {
  const std::string device = DeviceForPort(port);
  switch (const int error = ErrorOf(reason)) {
    case EACCES:
    case EPERM:
      return PermissionAdvice(device, error, AccessOf(device), UserName());
    case ENOENT:
      return "there is no such device: 'rovikctl ports' lists the serial ports; is the adapter "
             "plugged in?";
    case EBUSY: {
      const Holding holding = HoldingOf(port);
      if (!holding.holders.empty()) {
        return "it is open in another program: " + NamedAll(holding.holders) +
               "; close that program first";
      }
      if (!holding.farEnds.empty()) return "it " + MarkedByNoOne(Named(holding.farEnds.front()));
      return "another program has it open; 'sudo fuser -v " + device + "' names it";
    }
    case EISDIR:
      return "that is a directory: 'rovikctl ports' lists the serial ports";
    case ENXIO:
    case ENODEV:
      return "the device has gone: was the adapter unplugged?";
    case ENOTTY:
      return "that is not a serial port: 'rovikctl ports' lists the serial ports";
    default:
      return "";
  }
}

// The usb-serial drivers (ftdi_sio among them) show the timer in sysfs, per
// tty, in milliseconds; it resets to 16 when the adapter is plugged in again.
std::string LatencyTimerHint(const std::string& port) {
  // A link such as /dev/serial/by-id/... names the tty it leads to.
  std::error_code error;
  const fs::path device = fs::canonical(port, error);
  const std::string name = error ? std::string("ttyUSB0") : device.filename().string();
  return "lower it to 1 ms with 'echo 1 | sudo tee /sys/class/tty/" + name +
         "/device/latency_timer', or for good with the udev rule 60-rovikdrive.rules that "
         "'cmake --install' puts in lib/udev/rules.d (docs/serial-adapters.md says how to "
         "enable it)";
}

}  // namespace RovikSerialWrapper
