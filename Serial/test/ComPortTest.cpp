// The serial port against a bare pseudo-terminal: the test plays the far end
// on the master side.
#include <asm/ioctls.h>
#include <asm/termbits.h>
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "CapturedOpen.h"
#include "ComPort.h"
#include "linux/ScratchFile.h"

// Declared by hand because the C library's own terminal headers define structures that clash with
// asm/termbits.h, which supplies termios2 and BOTHER.
extern "C" int ioctl(int fd, unsigned long request, ...) noexcept;

using RovikSerialWrapper::ComPort;

namespace {

// Owns the master side; a ComPort opens the slave side by its path.
class PseudoTerminal {
 public:
  // The slave can be opened only after grantpt and unlockpt. A failure aborts, since gtest's fatal
  // assertions cannot be used in a constructor.
  PseudoTerminal() {
    master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) std::abort();
    path = ptsname(master);
  }
  ~PseudoTerminal() { HangUp(); }
  // Closing the master hangs up the slave side. The -1 makes a second call, such as the
  // destructor's, do nothing.
  void HangUp() {
    if (master >= 0) close(master);
    master = -1;
  }
  void Send(const std::vector<unsigned char>& bytes) const {
    ASSERT_EQ(write(master, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  // Gives up after 10 s without data or on a hang-up and returns the bytes so far, so a shortfall
  // shows as a failed comparison instead of a hung test.
  std::vector<unsigned char> Receive(std::size_t count) const {
    std::vector<unsigned char> bytes(count);
    std::size_t total = 0;
    while (total < count) {
      pollfd p{master, POLLIN, 0};
      if (poll(&p, 1, 10000) != 1) break;
      const ssize_t n = read(master, bytes.data() + total, count - total);
      if (n <= 0) break;
      total += static_cast<std::size_t>(n);
    }
    bytes.resize(total);
    return bytes;
  }

  int master = -1;
  std::string path;
};

// The count includes the two dot entries and the descriptor opendir itself uses, the same surplus
// each time, so only differences between two counts mean anything.
std::size_t OpenDescriptors() {
  std::size_t count = 0;
  DIR* dir = opendir("/proc/self/fd");
  while (readdir(dir) != nullptr) ++count;
  closedir(dir);
  return count;
}

TEST(ComPortTest, DevicesThatCannotBeOpenedOrConfiguredAreReportedAndReleased) {
  // A regular file can be opened but has no terminal settings, so this case fails with a
  // descriptor already held.
  const ScratchFile file("comport-test");
  ASSERT_TRUE(file.Made());
  struct Case {
    std::string name;
    const char* message;
  };
  // COM0 has no device: COMn is the n-th port, counted from 1.
  for (const Case& c : {Case{"COM0", "Error opening COM Port!\n"},
                        Case{"/nonexistent/tty", "Error opening COM Port!\n"},
                        Case{"com3", "Error opening COM Port!\n"},
                        Case{file.Path(), "Error getting serial port state!\n"}}) {
    const std::size_t before = OpenDescriptors();
    ComPort port;
    ExpectOpenRefused(port, c.name, c.message);
    // Checked while the port still exists: the failed open itself must have released the
    // descriptor, not the destructor.
    EXPECT_EQ(OpenDescriptors(), before) << c.name << ": descriptor leaked";
  }
}

TEST(ComPortTest, ConfiguresARaw250000BaudLine) {
  PseudoTerminal pty;
  // A descriptor of our own, opened first, to look at the line the port sets.
  const int observer = open(pty.path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(observer, 0);
  struct termios2 cooked {};
  ASSERT_EQ(ioctl(observer, TCGETS2, &cooked), 0);
  // Starts from settings a raw line must not have, so the checks below show that the port clears
  // them. They belong to the terminal, not to one descriptor, so the observer sees the port's
  // changes.
  cooked.c_iflag |= IXON | IXOFF | ICRNL;
  cooked.c_lflag |= ECHO | ICANON | ISIG;
  cooked.c_cflag |= CRTSCTS | PARENB | CSTOPB;
  ASSERT_EQ(ioctl(observer, TCSETS2, &cooked), 0);

  ComPort port;
  ASSERT_EQ(OpenAndCapture(port, pty.path), "");
  struct termios2 tio {};
  ASSERT_EQ(ioctl(observer, TCGETS2, &tio), 0);
  EXPECT_EQ(tio.c_ospeed, 250000u);
  EXPECT_EQ(tio.c_ispeed, 250000u);
  // BOTHER means the rate is taken from the speed fields; 250000 has no B constant of its own.
  EXPECT_EQ(tio.c_cflag & CBAUD, static_cast<tcflag_t>(BOTHER));
  EXPECT_EQ(tio.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_EQ(tio.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
  EXPECT_EQ(tio.c_cflag & (CLOCAL | CREAD), static_cast<tcflag_t>(CLOCAL | CREAD));
  // Each of these input flags would change, drop or act on received bytes; ICRNL, for one, turns
  // 0x0D into 0x0A.
  EXPECT_EQ(tio.c_iflag & (IXON | IXOFF | IXANY | ICRNL | INLCR | IGNCR | ISTRIP | INPCK), 0u);
  EXPECT_EQ(tio.c_oflag & OPOST, 0u);
  EXPECT_EQ(tio.c_lflag & (ECHO | ICANON | ISIG | IEXTEN), 0u);
  // With VMIN 1 and VTIME 0 a read on the device blocks until at least one byte is there, with no
  // timer.
  EXPECT_EQ(tio.c_cc[VMIN], 1);
  EXPECT_EQ(tio.c_cc[VTIME], 0);
  EXPECT_TRUE(port.Close());
  close(observer);
}

TEST(ComPortTest, OpenIsExclusiveUntilClosed) {
  PseudoTerminal pty;
  ComPort first;
  ComPort second;
  ASSERT_EQ(OpenAndCapture(first, pty.path), "");
  // Preset to true so that the refused open has to clear it.
  bool ok = true;
  EXPECT_EQ(OpenAndCapture(second, pty.path, &ok), "Error opening COM Port!\n");
  EXPECT_FALSE(ok);
  // Opening the same device again through the open port is refused as well and keeps it.
  EXPECT_EQ(OpenAndCapture(first, pty.path, &ok), "Error opening COM Port!\n");
  EXPECT_FALSE(ok);
  EXPECT_TRUE(first.IsOpen());
  EXPECT_TRUE(first.Close());
  EXPECT_EQ(OpenAndCapture(second, pty.path, &ok), "");
  EXPECT_TRUE(ok);
}

TEST(ComPortTest, CloseReleasesOnlyAnOpenPort) {
  PseudoTerminal pty;
  ComPort port;
  EXPECT_FALSE(port.Close());
  ASSERT_EQ(OpenAndCapture(port, pty.path), "");
  const std::size_t open = OpenDescriptors();
  EXPECT_TRUE(port.Close());
  EXPECT_EQ(OpenDescriptors(), open - 1);
  // A second close must not touch the old descriptor number, which may belong to another file by
  // then.
  EXPECT_FALSE(port.Close());
  EXPECT_EQ(OpenDescriptors(), open - 1);
}

TEST(ComPortTest, ReopeningMovesToTheNewDeviceWithoutLeaking) {
  PseudoTerminal a;
  PseudoTerminal b;
  ComPort port;
  ASSERT_EQ(OpenAndCapture(port, a.path), "");
  const std::size_t open = OpenDescriptors();
  ASSERT_EQ(OpenAndCapture(port, b.path), "");
  // An unchanged count means the old device's descriptor was given up when the new one was taken.
  EXPECT_EQ(OpenDescriptors(), open);
  const unsigned char byte = 0x5A;
  ASSERT_TRUE(port.Write(&byte, 1));
  EXPECT_EQ(b.Receive(1), std::vector<unsigned char>{0x5A});
}

TEST(ComPortTest, EmptyTransfersSucceedWithoutADevice) {
  ComPort port;
  unsigned char buffer[1] = {0};
  EXPECT_TRUE(port.Read(buffer, 0));
  EXPECT_TRUE(port.Write(buffer, 0));
  // An unopened port has no descriptor to touch.
  EXPECT_FALSE(port.Read(buffer, 1));
  EXPECT_FALSE(port.Write(buffer, 1));
}

TEST(ComPortTest, EveryByteValuePassesBothWaysUnchanged) {
  PseudoTerminal pty;
  ComPort port;
  ASSERT_EQ(OpenAndCapture(port, pty.path), "");
  std::vector<unsigned char> all(256);
  for (unsigned i = 0; i < 256; ++i) all[i] = static_cast<unsigned char>(i);

  ASSERT_TRUE(port.Write(all.data(), static_cast<unsigned>(all.size())));
  EXPECT_EQ(pty.Receive(all.size()), all);

  // Sent and read on one thread, so the 256 bytes must fit in the terminal's buffer.
  pty.Send(all);
  // The 0xEE filling exposes bytes that Read left unwritten, except at index 0xEE, where it equals
  // the expected value.
  std::vector<unsigned char> got(256, 0xEE);
  ASSERT_TRUE(port.Read(got.data(), static_cast<unsigned>(got.size())));
  EXPECT_EQ(got, all);
}

TEST(ComPortTest, ReadWaitsForEveryPieceAndLargeWritesArriveWhole) {
  PseudoTerminal pty;
  ComPort port;
  ASSERT_EQ(OpenAndCapture(port, pty.path), "");
  // Six single bytes about 5 ms apart: Read has to keep collecting until all six are in.
  std::thread sender([&] {
    for (unsigned char piece = 1; piece <= 6; ++piece) {
      pty.Send({piece});
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  unsigned char reply[6] = {0};
  EXPECT_TRUE(port.Read(reply, 6));
  sender.join();
  EXPECT_EQ(std::vector<unsigned char>(reply, reply + 6),
            (std::vector<unsigned char>{1, 2, 3, 4, 5, 6}));

  // Far more than the terminal buffers, so the device takes it in several calls.
  std::vector<unsigned char> big(200000);
  // Neighbouring bytes differ by 7 modulo 256 (index 36 gives 252, index 37 gives 3), so lost or
  // swapped pieces show up.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<unsigned char>(i * 7);
  std::vector<unsigned char> received;
  // Has to drain the line while Write runs, or Write would block once the terminal's buffer is
  // full. The result is looked at only after the join.
  std::thread receiver([&] { received = pty.Receive(big.size()); });
  EXPECT_TRUE(port.Write(big.data(), static_cast<unsigned>(big.size())));
  receiver.join();
  EXPECT_EQ(received, big);
}

TEST(ComPortTest, HangUpDuringReadFailsInsteadOfWaiting) {
  PseudoTerminal pty;
  ComPort port;
  ASSERT_EQ(OpenAndCapture(port, pty.path), "");
  pty.Send({0xAA, 0xBB, 0xCC});
  // The 20 ms let Read take the three bytes and block for the rest before the line goes away.
  std::thread hangUp([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    pty.HangUp();
  });
  unsigned char reply[6] = {0, 0, 0, 0, 0, 0};
  EXPECT_FALSE(port.Read(reply, 6));
  hangUp.join();
  // What arrived before the hang-up stays in place.
  EXPECT_EQ(reply[0], 0xAA);
  EXPECT_EQ(reply[2], 0xCC);
  EXPECT_EQ(reply[3], 0);
  EXPECT_FALSE(port.Write(reply, 6));
  // Failed transfers do not close the port; it keeps its handle until it is closed.
  EXPECT_TRUE(port.IsOpen());
}

}  // namespace
