// The Linux serial port with its ioctl calls going through a fake to a bare
// pseudo-terminal, which accepts any rate: here the device can refuse the rate
// as a UART does, and offer the latency setting of a USB adapter.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/serial.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "ComPort.h"
#include "FakeLinuxCalls.h"

using RovikSerialWrapper::ComPort;

namespace {

class Terminal : public testing::Test {
 protected:
  void SetUp() override {
    master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    path = ptsname(master);
  }
  void TearDown() override { close(master); }

  static int OpenDescriptors() {
    int n = 0;
    DIR* fds = opendir("/proc/self/fd");
    while (readdir(fds) != nullptr) ++n;
    closedir(fds);
    return n;
  }

  bool Open(ComPort& port, std::string* said) {
    testing::internal::CaptureStdout();
    const bool ok = port.Open(path.c_str());
    *said = testing::internal::GetCapturedStdout();
    return ok;
  }

  int master = -1;
  std::string path;
};

TEST_F(Terminal, ARateTheDeviceDoesNotRunIsRefusedAndTheDeviceReleased) {
  struct Case {
    unsigned out;
    unsigned in;
    bool accepted;
  };
  // Within 3 % of 250000 both ways is the rate; 0 in means "as the output".
  for (const Case& c :
       {Case{249600, 249600, true}, Case{257500, 0, true}, Case{242500, 250000, true},
        Case{38400, 38400, false}, Case{250000, 9600, false}, Case{230400, 230400, false},
        Case{257501, 250000, false}}) {
    FakeLinux::Script script;
    script.outputRate = c.out;
    script.inputRate = c.in;
    FakeLinux::Reset(script);
    const int before = OpenDescriptors();
    ComPort port(FakeLinux::Calls());
    std::string said;
    const bool ok = Open(port, &said);
    EXPECT_EQ(ok, c.accepted) << c.out << "/" << c.in;
    EXPECT_EQ(port.IsOpen(), c.accepted) << c.out;
    if (c.accepted) {
      EXPECT_EQ(said, "") << c.out;
      EXPECT_TRUE(port.Close());
    } else {
      EXPECT_EQ(said, "Error setting COM state!\n") << c.out;
      EXPECT_NE(port.FailureReason().find("not 250000"), std::string::npos) << port.FailureReason();
    }
    EXPECT_EQ(OpenDescriptors(), before) << c.out << ": the device was not released";
    // Nothing holds the line: it opens again at its real rate.
    FakeLinux::Reset();
    ComPort again;
    ASSERT_TRUE(Open(again, &said)) << c.out << ": " << said;
    EXPECT_TRUE(again.Close());
  }
}

TEST_F(Terminal, LowLatencyIsAskedOfAdaptersThatHaveItAndNothingElse) {
  FakeLinux::Script adapter;
  adapter.serialInfo = true;
  adapter.serialFlags = 0x40;
  FakeLinux::Reset(adapter);
  ComPort port(FakeLinux::Calls());
  std::string said;
  ASSERT_TRUE(Open(port, &said));
  EXPECT_EQ(said, "");
  auto record = FakeLinux::Recorded();
  ASSERT_EQ(record.serialFlagsSet.size(), 1u);
  EXPECT_EQ(record.serialFlagsSet[0], 0x40 | ASYNC_LOW_LATENCY) << "other flags are kept";

  // Already low latency: nothing to set. No such setting: silently without it.
  adapter.serialFlags = ASYNC_LOW_LATENCY;
  FakeLinux::Reset(adapter);
  ComPort fast;
  ASSERT_TRUE(port.Close());
  ASSERT_TRUE(Open(fast, &said));
  EXPECT_TRUE(FakeLinux::Recorded().serialFlagsSet.empty());
  ASSERT_TRUE(fast.Close());
  FakeLinux::Reset();
  ComPort plain;
  ASSERT_TRUE(Open(plain, &said));
  EXPECT_EQ(said, "");
  EXPECT_TRUE(plain.Close());
}

}  // namespace
