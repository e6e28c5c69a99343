// The driver on Linux lines that vanish and come back, and why a port does
// not open, in the system's words.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "LineCollector.h"
#include "RcmSim/SimulatedRcm.h"
#include "RovikDrive/RCMotion.h"
#include "ScratchFile.h"
#include "TestSupport/SimulatedRobot.h"
#include "TestSupport/WireFacts.h"

using RovikSerialWrapper::EncoderCount;
using RovikSerialWrapper::RCMotion;
using WireFacts::kMetresPerCount;
using WireFacts::kTrack;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The process's descriptors open on `device`.
std::vector<int> DescriptorsOn(const std::string& device) {
  // Only numbers 0 to 1023 are looked at; one that is not open makes readlink fail and is passed
  // over.
  std::vector<int> found;
  char target[256];
  for (int fd = 0; fd < 1024; ++fd) {
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    // readlink writes no terminating zero, so the string is built from the returned length.
    const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
    if (n > 0 && std::string(target, static_cast<std::size_t>(n)) == device) found.push_back(fd);
  }
  return found;
}

TEST(LinkStreams, ThePortIsNeverAStandardStreamAndNotInherited) {
  RcmSim::SimulatedRcm sim;
  for (const int closed : {0, 1, 2}) {
    SCOPED_TRACE(closed);
    // The simulator holds the line's far end too: the port is the one that is new.
    const std::vector<int> before = DescriptorsOn(sim.PortPath());
    const int saved = dup(closed);
    ASSERT_GE(saved, 0);
    // A new descriptor takes the lowest free number, so with this stream closed an ordinary open
    // would land right on it.
    close(closed);
    RCMotion robot;
    const bool opened = robot.RCMInit(sim.PortPath().c_str());
    std::vector<int> added = DescriptorsOn(sim.PortPath());
    // The stream goes back before the result is checked, since a failed ASSERT leaves the test at
    // once and the process would go on without it.
    dup2(saved, closed);
    close(saved);
    ASSERT_TRUE(opened);
    // What remains is what RCMInit added; the robot is still in scope, so its port is still open
    // for fcntl below.
    added.erase(std::remove_if(added.begin(), added.end(),
                               [&](int fd) {
                                 return std::find(before.begin(), before.end(), fd) != before.end();
                               }),
                added.end());
    ASSERT_EQ(added.size(), 1u);
    EXPECT_GT(added[0], 2);
    EXPECT_NE(fcntl(added[0], F_GETFD) & FD_CLOEXEC, 0);
  }
}

TEST(LinkSettings, ClosingPutsBackTheSettingsTheDeviceHad) {
  // A terminal as a user has it: echo and line editing on.
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  const std::string terminal = ptsname(master);
  // Settings belong to the terminal, not to a descriptor, so this second one shows what the driver
  // does to them.
  const int user = open(terminal.c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(user, 0);
  termios before{};
  ASSERT_EQ(tcgetattr(user, &before), 0);
  // Without echo at the start, finding it off below would prove nothing.
  ASSERT_NE(before.c_lflag & ECHO, 0u);
  {
    // The end of this block destroys the robot, and that alone has to close the port: no close is
    // called.
    RCMotion robot;
    testing::internal::CaptureStdout();
    const bool opened = robot.RCMInit(terminal.c_str());
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(opened);
    termios raw{};
    ASSERT_EQ(tcgetattr(user, &raw), 0);
    EXPECT_EQ(raw.c_lflag & (ECHO | ICANON), 0u);
  }
  termios after{};
  ASSERT_EQ(tcgetattr(user, &after), 0);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  EXPECT_EQ(after.c_oflag, before.c_oflag);
  EXPECT_EQ(after.c_cflag, before.c_cflag);
  close(user);
  close(master);
}

TEST(LinkSettings, OpenFailureReasonSaysWhy) {
  RcmSim::SimulatedRcm sim;
  // Holds the simulator's port through the loop, which makes the third case busy.
  RCMotion holder;
  ASSERT_TRUE(holder.RCMInit(sim.PortPath().c_str()));
  const ScratchFile file("rovik-reason");
  ASSERT_TRUE(file.Made());
  struct Case {
    std::string name;
    std::string reason;
  };
  for (const Case& c :
       {Case{"/nonexistent/tty", "No such file or directory"}, Case{"/", "Is a directory"},
        Case{sim.PortPath(), "Device or resource busy"},
        Case{file.Path(), "Inappropriate ioctl for device"},
        Case{"COM1a", "not a valid COM port name"}}) {
    RCMotion motion;
    Lines lines;
    motion.SetMessageSink(&Lines::Sink, &lines);
    EXPECT_FALSE(motion.RCMInit(c.name.c_str())) << c.name;
    EXPECT_EQ(std::string(motion.OpenFailureReason()), c.reason) << c.name;
  }
  // Root is not stopped by permission bits, so mode 0 refuses the open only for other users.
  if (geteuid() != 0) {
    chmod(file.Path().c_str(), 0);
    RCMotion motion;
    Lines lines;
    motion.SetMessageSink(&Lines::Sink, &lines);
    EXPECT_FALSE(motion.RCMInit(file.Path().c_str()));
    EXPECT_EQ(std::string(motion.OpenFailureReason()), "Permission denied");
  }
  // A good open leaves no reason behind.
  RCMotion motion;
  Lines lines;
  motion.SetMessageSink(&Lines::Sink, &lines);
  // The same object fails first, so that there is a reason for the good open to clear.
  EXPECT_FALSE(motion.RCMInit("/nonexistent/tty"));
  RcmSim::SimulatedRcm free;
  EXPECT_TRUE(motion.RCMInit(free.PortPath().c_str()));
  EXPECT_STREQ(motion.OpenFailureReason(), "");
}

TEST(Reconnect, ASymlinkThatMovesToANewDeviceIsOpenedAgainAndTheOdometerGoesOn) {
  if (!RcmSim::SimulatedRcm::ClientSeesHangUps()) GTEST_SKIP() << kHangUpsUnseen;
  auto before = std::make_unique<RcmSim::SimulatedRcm>(ManualClock());
  // Encoder 0 is the right wheel and 1 the left. Starting away from zero would expose an odometer
  // that takes its first reading for travel.
  before->SetEncoderPosition(0, 5000);
  before->SetEncoderPosition(1, -5000);
  const std::string link = "/tmp/rovik-link-" + std::to_string(getpid());
  // symlink fails if the name exists, so a link left behind by an earlier process with the same
  // number has to go first.
  unlink(link.c_str());
  ASSERT_EQ(symlink(before->PortPath().c_str(), link.c_str()), 0);

  // Declared first, so that it outlives the odometer, which prints into it
  // until the object goes (the new line hangs up as the test ends).
  Lines lines;
  RCMotion motion;
  motion.SetMessageSink(&Lines::Sink, &lines);
  ASSERT_TRUE(motion.RCMInit(link.c_str()));
  motion.OdometryInit(50);
  // Packets have to arrive before the cut, so that the line is known to be in use by then.
  ASSERT_TRUE(before->WaitForPackets(4, 5s));

  // Unplugged: every exchange fails at once.
  before->HangUpAfter(0);
  const auto start = Clock::now();
  EncoderCount right = 0;
  EncoderCount left = 0;
  // Only the growth counts, as this thread may have failures from before: two calls adding two
  // failures each make 4.
  const std::uint64_t failed = RCMotion::FailuresOnThisThread();
  motion.EncoderPosition(right, left);
  motion.EncoderPosition(right, left);
  EXPECT_LT(SecondsSince(start), 1.0);
  EXPECT_EQ(RCMotion::FailuresOnThisThread(), failed + 4);

  // Plugged in again as another device with the same encoder counts.
  auto after = std::make_unique<RcmSim::SimulatedRcm>(ManualClock());
  after->SetEncoderPosition(0, 5000);
  after->SetEncoderPosition(1, -5000);
  const std::string fresh = link + ".new";
  ASSERT_EQ(symlink(after->PortPath().c_str(), fresh.c_str()), 0);
  // rename replaces the old link in one step, so at no moment is the name missing for whoever
  // opens it.
  ASSERT_EQ(rename(fresh.c_str(), link.c_str()), 0);
  ASSERT_TRUE(motion.RCMInit(link.c_str())) << lines.Joined();
  ASSERT_TRUE(after->WaitForPackets(4, 5s));
  // Position has to overwrite these: left at -1, they would fail the checks for zero.
  double x = -1;
  double y = -1;
  double theta = -1;
  motion.Position(x, y, theta);
  EXPECT_EQ(x, 0.0) << "the pose jumped across the reconnect";
  EXPECT_EQ(theta, 0.0);

  // The right wheel alone moves on by 2000 counts: one pass's turn, no jump.
  after->SetEncoderPosition(0, 7000);
  const auto deadline = Clock::now() + 5s;
  // The odometer takes up the new count in its own time, so the pose is polled. After 5 s the loop
  // gives up with theta still 0, and the check below fails instead of the test hanging.
  do {
    std::this_thread::sleep_for(5ms);
    motion.Position(x, y, theta);
  } while (theta == 0.0 && Clock::now() < deadline);
  // With the left wheel still, the turn is the right wheel's path divided by the track: 7000 -
  // 5000 = 2000 counts, in metres.
  EXPECT_NEAR(theta, 2000 * kMetresPerCount / kTrack, 1e-12);
  unlink(link.c_str());
}

}  // namespace
