// Who holds a port and what to do about one that did not open, on real
// pseudo-terminals: a program of its own holds the master side, as a
// simulator does, and others the terminal itself. This process is never
// among the holders: what it holds is its own business.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "RovikDrive/Ports.h"
#include "TestSupport/HoldingProcess.h"
#include "TestSupport/OtherDevptsTerminal.h"
#include "TestSupport/TemporaryDirectory.h"

namespace {

namespace fs = std::filesystem;
using namespace RovikSerialWrapper;

// A pseudo-terminal whose master side a program of its own holds, its far end.
class Terminal {
 public:
  Terminal() : master(posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC)) {
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
      throw std::runtime_error(std::string("posix_openpt: ") + std::strerror(errno));
    }
    path = ptsname(master);
    farEnd = std::make_unique<TestSupport::HoldingProcess>(master);
  }
  ~Terminal() { close(master); }
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  const std::string& Path() const { return path; }
  pid_t FarEnd() const { return farEnd->Pid(); }

 private:
  int master;
  std::string path;
  std::unique_ptr<TestSupport::HoldingProcess> farEnd;
};

std::string Shown(const std::vector<PortHolder>& holders) {
  std::string text;
  for (const PortHolder& holder : holders) {
    text += holder.program + " " + std::to_string(holder.pid) + ";";
  }
  return text;
}

TEST(PortAccessTest, HoldersAreTheOtherProgramsAndTheFarEndIsApart) {
  const Terminal terminal;
  const std::string farEnd = "sleep " + std::to_string(terminal.FarEnd()) + ";";
  EXPECT_EQ(Shown(PortHolders(terminal.Path())), "");
  EXPECT_EQ(Shown(PortFarEnds(terminal.Path())), farEnd);

  const TestSupport::HoldingProcess holder(terminal.Path());
  const std::string sleeping = "sleep " + std::to_string(holder.Pid()) + ";";
  // A link names the terminal it leads to, as /dev/serial/by-id/... and `rcm-sim --link` do.
  TestSupport::TemporaryDirectory directory("rovikdrive-holders");
  const std::string link = (directory.Path() / "robot").string();
  fs::create_symlink(terminal.Path(), link);
  for (const std::string& port : {terminal.Path(), link}) {
    SCOPED_TRACE(port);
    EXPECT_EQ(Shown(PortHolders(port)), sleeping);
    EXPECT_EQ(Shown(PortFarEnds(port)), farEnd);
  }
  // Nor is this process, which has it open too.
  const int own = open(terminal.Path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(own, 0);
  EXPECT_EQ(Shown(PortHolders(terminal.Path())), sleeping);
  close(own);
}

// A container, a chroot with its own /dev/pts, or a second login session's
// namespace has pseudo-terminals of its own numbered from 0, with the same
// device numbers as this one's: a terminal there of the same number is
// another device, and whoever holds it holds nothing of this port.
TEST(PortAccessTest, ATerminalOfTheSameNumberInAnotherInstanceIsNoHolder) {
  const Terminal terminal;
  TestSupport::OtherDevptsTerminal other(terminal.Path());
  if (!other.Holding()) {
    GTEST_SKIP() << "no pseudo-terminals of another instance here: " << other.Why();
  }
  EXPECT_EQ(Shown(PortHolders(terminal.Path())), "");
  EXPECT_EQ(Shown(PortFarEnds(terminal.Path())), "sleep " + std::to_string(terminal.FarEnd()) + ";")
      << "the other instance's master side is no far end of this terminal";
  const TestSupport::HoldingProcess holder(terminal.Path());
  EXPECT_EQ(Shown(PortHolders(terminal.Path())), "sleep " + std::to_string(holder.Pid()) + ";")
      << "a real holder is still found";
}

TEST(PortAccessTest, NoHoldersForWhatIsNoDevice) {
  TestSupport::TemporaryDirectory directory("rovikdrive-holders");
  const std::string file = (directory.Path() / "file").string();
  std::ofstream(file).put('\n');
  const TestSupport::HoldingProcess holder(file);
  for (const std::string& port :
       {file, directory.Path().string(), std::string("/dev/no-such"), std::string("COM0")}) {
    EXPECT_TRUE(PortHolders(port).empty()) << port;
    EXPECT_TRUE(PortFarEnds(port).empty()) << port;
  }
}

TEST(PortAccessTest, ComNamesAreTheirSerialDevices) {
  EXPECT_EQ(DeviceForPort("COM1"), "/dev/ttyS0");
  EXPECT_EQ(DeviceForPort("COM12"), "/dev/ttyS11");
  EXPECT_EQ(DeviceForPort("COM007"), "/dev/ttyS6");
  EXPECT_EQ(DeviceForPort("COM0"), "");
  EXPECT_EQ(DeviceForPort("COM1a"), "COM1a");
  EXPECT_EQ(DeviceForPort("/dev/ttyUSB0"), "/dev/ttyUSB0");
}

TEST(PortAccessTest, HintsSayWhatToDoForEachReason) {
  const Terminal terminal;
  TestSupport::TemporaryDirectory directory("rovikdrive-hints");
  // Only its owner may open it, whoever that is: the hint names the mode.
  const std::string locked = (directory.Path() / "locked").string();
  std::ofstream(locked).put('\n');
  fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_write);
  const std::string farEnd = "sleep (PID " + std::to_string(terminal.FarEnd()) + ")";
  struct Case {
    std::string port;
    int error;
    std::string hint;  // the start of it
  };
  const Case cases[] = {
      {locked, EACCES, locked + ": Permission denied: only its owner "},
      {locked, EPERM, locked + ": Operation not permitted: only its owner "},
      {"/dev/no-such", ENOENT, "there is no such device: 'rovikctl ports' lists the serial ports"},
      {directory.Path().string(), EISDIR, "that is a directory"},
      {locked, ENOTTY, "that is not a serial port"},
      {"/dev/no-such", ENXIO, "the device has gone: was the adapter unplugged?"},
      // Busy with only the far end holding it: the mark of exclusive use was left.
      {terminal.Path(), EBUSY,
       "it is marked for exclusive use, yet the only other program with "
       "it open is the one on its far end, " +
           farEnd},
      {locked, EBUSY, "another program has it open; 'sudo fuser -v " + locked + "' names it"},
      {"COM1", EBUSY, "another program has it open; 'sudo fuser -v /dev/ttyS0' names it"},
      {locked, EIO, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.port + ": " + std::strerror(c.error));
    const std::string hint = OpenFailureHint(c.port, std::strerror(c.error));
    EXPECT_EQ(hint.rfind(c.hint, 0), 0u) << hint;
    if (c.hint.empty()) {
      EXPECT_EQ(hint, "");
    }
  }
  EXPECT_EQ(OpenFailureHint(locked, "not a valid COM port name"), "");

  const TestSupport::HoldingProcess holder(terminal.Path());
  EXPECT_EQ(OpenFailureHint(terminal.Path(), std::strerror(EBUSY)),
            "it is open in another program: sleep (PID " + std::to_string(holder.Pid()) +
                "); close that program first");
}

TEST(PortAccessTest, LatencyTimerHintNamesTheTty) {
  const Terminal terminal;
  TestSupport::TemporaryDirectory directory("rovikdrive-latency");
  const std::string link = (directory.Path() / "usb-FTDI-if00-port0").string();
  fs::create_symlink(terminal.Path(), link);
  const std::string tty = fs::path(terminal.Path()).filename().string();
  EXPECT_EQ(
      LatencyTimerHint(link).rfind("lower it to 1 ms with 'echo 1 | sudo tee /sys/class/tty/" +
                                       tty + "/device/latency_timer'",
                                   0),
      0u);
  EXPECT_NE(LatencyTimerHint("/dev/no-such").find("/sys/class/tty/ttyUSB0/"), std::string::npos);
}

}  // namespace
