// The Linux side of `rovikctl check`: the device node, with the driver's port
// services for who holds it and why it does not open, the line settings the
// driver left (termios2, since 250000 baud is not in the classic speed
// table), the USB adapter and its latency timer (from sysfs), and the sensor
// board where the plug-in's board search finds it.
#include "linux/CheckProbes.h"

#include <asm/ioctls.h>
#include <asm/termbits.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "ProxSense/BoardSearch.h"
#include "ProxSense/HidEnumerator.h"
#include "RovikDrive/Ports.h"
#include "linux/FirstLine.h"

// <sys/ioctl.h> would bring the classic termios records, which clash with termios2.
extern "C" int ioctl(int fd, unsigned long request, ...) noexcept;

namespace Rovikctl {

using RovikSerialWrapper::DeviceForPort;
using RovikSerialWrapper::OpenFailureHint;
using RovikSerialWrapper::PortFarEnds;
using RovikSerialWrapper::PortHolder;
using RovikSerialWrapper::PortHolders;

namespace {

namespace fs = std::filesystem;

// Passed to DescribeAdapter as an argument, so that function can also be run on another directory
// laid out the same way.
constexpr char kTtyClassDirectory[] = "/sys/class/tty";
// Starts with a verb and has no full stop because it is fitted into the middle or end of two
// longer messages.
constexpr char kRulesAdvice[] =
    "install the device rules packaging/udev/60-rovikdrive.rules (docs/serial-adapters.md, "
    "\"Device rules for Linux\")";
// The same 1 ms that the advice in DescribeAdapter tells the user to set.
constexpr int kHealthyLatencyMs = 1;

// "is marked for exclusive use, ...": a port that refuses opens, yet only
// its far end holds it.
std::string MarkedByNoOne(const PortHolder& farEnd) {
  // Has no subject: Examine puts the port's name in front.
  return "is marked for exclusive use, yet the only other program with it open is the one on "
         "its far end, " +
         farEnd.program + " (PID " + std::to_string(farEnd.pid) +
         "): a client that was killed left the mark, and that program does not clear it; "
         "restart it";
}

// The rate of the line as termios2 reports it; 0 when it cannot be read.
unsigned ReadBackRate(int fd) {
  struct termios2 tio {};
  if (ioctl(fd, TCGETS2, &tio) != 0) return 0;
  // BOTHER marks a rate given as a plain number, as 250000 must be, since it has no B constant.
  // The number is then in c_ospeed.
  if ((tio.c_cflag & CBAUD) == BOTHER) return tio.c_ospeed;
  struct Standard {
    tcflag_t code;
    unsigned rate;
  };
  // The B constants are codes, not rates, so a line left at a standard speed has to be looked up
  // to be named in the finding.
  static const Standard kRates[] = {{B9600, 9600},     {B19200, 19200},   {B38400, 38400},
                                    {B57600, 57600},   {B115200, 115200}, {B230400, 230400},
                                    {B460800, 460800}, {B500000, 500000}, {B921600, 921600}};
  for (const Standard& standard : kRates) {
    if ((tio.c_cflag & CBAUD) == standard.code) return standard.rate;
  }
  // A code outside the table counts as unreadable, which Line reports as a warning rather than a
  // wrong rate.
  return 0;
}

// Examine opens the descriptor that LateBytes and Line then use, so it has to run first; without
// an open descriptor those two return nothing. Line settings belong to the device and not to a
// descriptor, so this one, opened before the driver's, still shows the rate the driver set. The
// destructor closes it.
class LinuxPortProbe : public PortProbe {
 public:
  explicit LinuxPortProbe(std::string portName)
      : port(std::move(portName)), device(DeviceForPort(port)) {}
  ~LinuxPortProbe() override {
    if (fd >= 0) close(fd);
  }
  // A copy would close the same descriptor a second time.
  LinuxPortProbe(const LinuxPortProbe&) = delete;
  LinuxPortProbe& operator=(const LinuxPortProbe&) = delete;

  // Goes from the plainest cause to the subtlest: no such device, not a character device, refused
  // by the system, not a terminal, held by another program. The first four return at once; holders
  // are collected, one finding each.
  std::vector<Finding> Examine() override {
    if (device.empty()) {
      return {{Level::kFail, "port",
               port + " names no device: COM1 is /dev/ttyS0, COM2 /dev/ttyS1, and so on"}};
    }
    const std::string shown = device == port ? device : port + " (" + device + ")";
    struct stat status {};
    if (stat(device.c_str(), &status) != 0) {
      return {{Level::kFail, "port",
               shown + ": " + std::strerror(errno) +
                   "; plug the adapter in, and see 'rovikctl ports' for the ports there are"}};
    }
    // A regular file would open for reading and writing without complaint, so the type is checked
    // first.
    if (!S_ISCHR(status.st_mode)) {
      return {{Level::kFail, "port",
               shown + " is not a device; see 'rovikctl ports' for the serial ports there are"}};
    }
    // Opened before the driver: the driver's exclusive mode refuses later opens.
    fd = open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    // Saved at once, before another call can overwrite errno.
    const int error = errno;
    // EBUSY is let through because it means the port is marked exclusive, and the search below can
    // often name who holds it.
    if (fd < 0 && error != EBUSY) return {OpenFailure(port, shown, error)};
    if (fd >= 0 && isatty(fd) != 1) {
      return {{Level::kFail, "port",
               shown + " is not a serial line; see 'rovikctl ports' for the serial ports there "
                       "are"}};
    }
    std::vector<Finding> findings;
    // Asked even when the open succeeded, since a program that did not ask for exclusive use does
    // not keep others out.
    for (const PortHolder& holder : PortHolders(port)) {
      findings.push_back({Level::kFail, "port",
                          shown + " is held by " + holder.program + " (PID " +
                              std::to_string(holder.pid) +
                              "), whose bytes would mix with the driver's; close that program "
                              "(kill " +
                              std::to_string(holder.pid) + ")"});
    }
    // The descriptor can be missing here only after EBUSY. With no holder found, the choice is
    // between a mark left on a line with a program at its far end and a holder this user has no
    // right to see.
    if (fd < 0 && findings.empty()) {
      const std::vector<PortHolder> farEnds = PortFarEnds(port);
      findings.push_back(
          {Level::kFail, "port",
           farEnds.empty() ? shown + " is held by a program this user cannot see; 'sudo fuser -v " +
                                 device + "' names it"
                           : shown + " " + MarkedByNoOne(farEnds.front())});
    }
    if (findings.empty()) {
      findings.push_back({Level::kOk, "port", shown + " opens, and no other program holds it"});
    }
    return findings;
  }

  // Counts the bytes that arrive within waitMs and consumes them. No value means the port was not
  // open, which is different from a count of 0.
  std::optional<std::size_t> LateBytes(unsigned waitMs) override {
    if (fd < 0) return std::nullopt;
    std::size_t count = 0;
    // Fixed once, so neither arriving bytes nor signals stretch the wait.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      // The cast drops fractions, so less than a millisecond left counts as over.
      if (left.count() <= 0) break;
      pollfd watched{fd, POLLIN, 0};
      const int ready = poll(&watched, 1, static_cast<int>(left.count()));
      if (ready < 0 && errno == EINTR) continue;
      // A hangup or error without POLLIN also ends the count; polling again would return at once
      // and spin.
      if (ready <= 0 || (watched.revents & POLLIN) == 0) break;
      unsigned char buffer[256];
      // More than 256 waiting bytes are picked up by the next pass, as poll reports the line
      // readable again.
      const ssize_t got = read(fd, buffer, sizeof buffer);
      if (got <= 0) break;
      count += static_cast<std::size_t>(got);
    }
    return count;
  }

  std::vector<Finding> Line() override {
    std::vector<Finding> findings;
    if (fd < 0) return findings;
    const unsigned rate = ReadBackRate(fd);
    if (rate == kRequiredBaudRate) {
      findings.push_back({Level::kOk, "line", "250000 baud, as the controller needs"});
    } else if (rate == 0) {
      // A warning and not a failure, because an unreadable rate does not prove a wrong one.
      findings.push_back({Level::kWarn, "line",
                          "the rate cannot be read back from " + device +
                              ", so it may not be 250000 baud; try another adapter"});
    } else {
      findings.push_back({Level::kFail, "line",
                          std::to_string(rate) +
                              " baud read back instead of 250000: the adapter does not take the "
                              "controller's rate; use one that does (most FTDI and CP210x "
                              "adapters do)"});
    }
    const std::vector<Finding> adapter = DescribeAdapter(kTtyClassDirectory, device);
    findings.insert(findings.end(), adapter.begin(), adapter.end());
    return findings;
  }

 private:
  std::string port;
  // Declared after port because the constructor computes it from port, and members are initialised
  // in the order of declaration.
  std::string device;
  int fd = -1;
};

}  // namespace

// For a refused permission the driver's hint is reused with its device name replaced. For COM1, a
// hint starting "/dev/ttyS0: " becomes "COM1 (/dev/ttyS0): " and the rest; substr keeps the colon.
// Other errors, and hints of another form, get the general text.
Finding OpenFailure(const std::string& port, const std::string& shown, int error) {
  const std::string reason = std::strerror(error);
  if (error == EACCES || error == EPERM) {
    // The driver's hint starts with the device; the check names the port as given beside it.
    const std::string device = DeviceForPort(port);
    const std::string hint = OpenFailureHint(port, reason);
    if (!device.empty() && hint.rfind(device + ": ", 0) == 0) {
      return {Level::kFail, "port", shown + hint.substr(device.size())};
    }
  }
  return {Level::kFail, "port",
          shown + ": " + reason + "; see 'rovikctl ports' for the serial ports there are"};
}

// Finds the tty's entry in sysfs by the node's name, then reads the driver, the USB identity and
// the latency timer from there.
std::vector<Finding> DescribeAdapter(const std::string& ttyClassDirectory,
                                     const std::string& devicePath) {
  // The node a link such as /dev/serial/by-id/... leads to names the tty.
  std::error_code error;
  const fs::path node = fs::canonical(devicePath, error);
  const std::string name = (error ? fs::path(devicePath) : node).filename().string();
  const fs::path device = fs::path(ttyClassDirectory) / name / "device";
  fs::path directory = fs::canonical(device, error);
  // A tty without a device entry, such as a pseudo-terminal, has no hardware to describe.
  if (error) {
    return {{Level::kOk, "adapter", "none: " + devicePath + " is a virtual line"}};
  }
  const std::string driver = fs::exists(device / "driver", error)
                                 ? fs::read_symlink(device / "driver", error).filename().string()
                                 : std::string();
  std::string identity;
  // The USB ids are in a directory above the tty's own, so this climbs until one has both. It
  // relies on the path being canonical, since parent_path works on the text and does not follow
  // links.
  for (; !directory.empty() && directory != directory.root_path();
       directory = directory.parent_path()) {
    const std::string vendor = ReadFirstLine(directory / "idVendor");
    const std::string product = ReadFirstLine(directory / "idProduct");
    if (!vendor.empty() && !product.empty()) {
      identity = "usb " + vendor + ":" + product;
      const std::string productName = ReadFirstLine(directory / "product");
      if (!productName.empty()) identity += " " + productName;
      break;
    }
  }
  if (identity.empty()) identity = "built-in serial port";
  std::vector<Finding> findings;
  findings.push_back(
      {Level::kOk, "adapter", identity + (driver.empty() ? "" : ", driver " + driver)});

  const fs::path timer = device / "latency_timer";
  const std::string value = ReadFirstLine(timer);
  // Drivers without this setting have no such file, and then nothing is said about it.
  if (!value.empty()) {
    const int ms = std::atoi(value.c_str());
    // Spelled out for the user's shell, so it names the real sysfs path whatever directory was
    // passed in.
    const std::string shown = "/sys/class/tty/" + name + "/device/latency_timer";
    if (ms <= kHealthyLatencyMs) {
      findings.push_back({Level::kOk, "adapter", "latency timer " + value + " ms"});
    } else {
      findings.push_back({Level::kWarn, "adapter",
                          "latency timer " + value +
                              " ms: the adapter holds each reply back that long; set it to 1 ms "
                              "with 'echo 1 | sudo tee " +
                              shown + "', and for good " + kRulesAdvice});
    }
  }
  return findings;
}

Finding BoardOpenFailure(const std::string& node, int error) {
  std::string text =
      "the sensor board is at " + node + ", but it does not open: " + std::strerror(error);
  // The rules help with missing permission, so other errors are given without the advice.
  if (error == EACCES || error == EPERM) {
    text += "; to let the user at the seat read it, " + std::string(kRulesAdvice) +
            " and plug the board in again";
  }
  return {Level::kFail, "sensors", text};
}

// Opens nothing yet; the port is first touched in Examine.
std::unique_ptr<PortProbe> ProbePort(const std::string& port) {
  return std::make_unique<LinuxPortProbe>(port);
}

// Absent gives a warning, since a robot may have no board; present but not opening gives a
// failure. The sensors command relies on that difference to choose its message.
Finding CheckSensorBoard() {
  char board[64];
  std::snprintf(board, sizeof board, "USB vendor %04X, product %04X",
                static_cast<unsigned>(ProxSense::kBoardVendorId),
                static_cast<unsigned>(ProxSense::kBoardProductId));
  const std::unique_ptr<ProxSense::HidEnumerator> hid = ProxSense::CreatePlatformHidEnumerator();
  const ProxSense::BoardLocation location = ProxSense::LocateBoard(*hid);
  // Without a hidraw class there are no HID devices to find it among.
  if (location.presence != ProxSense::BoardPresence::kFound) {
    return {Level::kWarn, "sensors",
            std::string("no sensor board (") + board +
                ") among the HID devices; plug it in, if this robot has one"};
  }
  // Opened as the plug-in opens it, and closed at once: whether this user may read it.
  const int fd = open(location.devicePath.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return BoardOpenFailure(location.devicePath, errno);
  close(fd);
  return {Level::kOk, "sensors",
          std::string("sensor board (") + board + ") at " + location.devicePath};
}

}  // namespace Rovikctl
