// The simulator as a client sees it on the line: framing, replies, faults and
// byte transparency.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <iostream>
#include <thread>

#include "LineClient.h"
#include "RcmSim/SimulatedRcm.h"
#include "TestSupport/OtherDevptsTerminal.h"

namespace RcmSimTest {
namespace {

using RcmSim::Options;
using RcmSim::SimulatedRcm;

Options ManualClock() {
  Options options;
  options.manualClock = true;
  return options;
}

std::vector<std::string> HexAll(const std::vector<Bytes>& packets) {
  std::vector<std::string> texts;
  for (const Bytes& packet : packets) texts.push_back(Hex(packet));
  return texts;
}

// One packet of every opcode, each with the reply it must get. Axis 1 starts
// at encoder position 0x12345678 and the clock stands still.
struct Exchange {
  Bytes packet;
  Bytes reply;
};
const std::vector<Exchange>& EveryOpcode() {
  static const std::vector<Exchange> exchanges{
      {Long(0, 0x13, 0x0102'0304), CommandReply()},
      {Packet(1, 0x39), CommandReply()},
      {Word(0, 0x75, 0x0A0D), CommandReply()},
      {Word(1, 0x80, 0xFFFF), CommandReply()},
      {Long(0, 0x90, 0x8000'0001), CommandReply()},
      {Long(1, 0x91, 0x1111'1313), CommandReply()},
      {Word(0, 0xA0, 0x0300), CommandReply()},
      {Word(1, kSetPower, 0x1234), CommandReply()},
      {Long(0, kSetVelocity, static_cast<std::uint32_t>(-5000)), CommandReply()},
      {Packet(0, kQueryVelocity), ValueReply(0)},  // still pending
      {Packet(0, kUpdate), CommandReply()},
      {Packet(0, kQueryVelocity), ValueReply(-5000)},
      {Packet(1, kQueryVelocity), ValueReply(0)},
      {Packet(1, kQueryPosition), ValueReply(0x1234'5678)},
  };
  return exchanges;
}

// Writes the stream in pieces of `piece` bytes (all at once for 0), pausing
// between pieces so the simulator sees partial packets.
void WriteInPieces(LineClient& client, const Bytes& stream, std::size_t piece) {
  if (piece == 0) {
    client.Write(stream);
    return;
  }
  for (std::size_t at = 0; at < stream.size(); at += piece) {
    const auto end =
        stream.begin() + static_cast<std::ptrdiff_t>(std::min(at + piece, stream.size()));
    client.Write(Bytes(stream.begin() + static_cast<std::ptrdiff_t>(at), end));
    std::this_thread::sleep_for(1ms);
  }
}

class WholeOrPieces : public ::testing::TestWithParam<std::size_t> {};

TEST_P(WholeOrPieces, EveryOpcodeIsFramedAndAnswered) {
  SimulatedRcm rcm(ManualClock());
  rcm.SetEncoderPosition(1, 0x1234'5678);
  LineClient client(rcm.PortPath());

  Bytes stream;
  Bytes expected;
  std::vector<std::string> packets;
  for (const auto& exchange : EveryOpcode()) {
    stream.insert(stream.end(), exchange.packet.begin(), exchange.packet.end());
    expected.insert(expected.end(), exchange.reply.begin(), exchange.reply.end());
    packets.push_back(Hex(exchange.packet));
  }
  WriteInPieces(client, stream, GetParam());

  const Bytes replies = client.Read(expected.size());
  EXPECT_EQ(Hex(expected), Hex(replies));
  EXPECT_EQ(packets, HexAll(rcm.Packets()));
  EXPECT_EQ(rcm.Faults(), std::vector<std::string>{});
  EXPECT_EQ(rcm.PendingVelocity(0), -5000);
  EXPECT_EQ(rcm.ActiveVelocity(0), -5000);
  EXPECT_EQ(rcm.ActiveVelocity(1), 0);
  EXPECT_EQ(rcm.Power(1), 0x1234);
  EXPECT_EQ(rcm.Power(0), 0);

  const auto timings = rcm.Timings();
  ASSERT_EQ(timings.size(), packets.size());
  for (const auto& timing : timings) {
    EXPECT_NE(timing.replied, Clock::time_point{});
    EXPECT_LE(timing.firstByte, timing.replied);
  }
}

INSTANTIATE_TEST_SUITE_P(SimulatedRcm, WholeOrPieces, ::testing::Values(0, 1, 3, 5),
                         [](const auto& test) {
                           return test.param == 0 ? std::string("AllAtOnce")
                                                  : "InPiecesOf" + std::to_string(test.param);
                         });

TEST(SimulatedRcmWire, EveryByteValuePassesBothWaysOnTheLineAsTheSimulatorLeavesIt) {
  SimulatedRcm rcm(ManualClock());
  // No settings of the client's own: whatever reaches it is the simulator's line.
  LineClient client(rcm.PortPath(), false);

  termios line{};
  ASSERT_EQ(::tcgetattr(client.Fd(), &line), 0);
  EXPECT_EQ(line.c_lflag & (ECHO | ECHONL | ICANON | ISIG | IEXTEN), 0u);
  EXPECT_EQ(line.c_iflag & (ICRNL | INLCR | IGNCR | IXON | IXOFF | ISTRIP | BRKINT), 0u);
  EXPECT_EQ(line.c_oflag & OPOST, 0u);
  EXPECT_EQ(line.c_cc[VMIN], 1);
  EXPECT_EQ(line.c_cc[VTIME], 0);

  // 64 values whose four bytes together run through 0x00..0xff, once as a
  // velocity going out and once as an encoder position coming back.
  for (unsigned first = 0; first < 256; first += 4) {
    const std::uint32_t value =
        (first << 24) | ((first + 1) << 16) | ((first + 2) << 8) | (first + 3);
    const auto axis = static_cast<std::uint8_t>((first / 4) % 2);
    const Bytes velocity = Long(axis, kSetVelocity, value);
    ASSERT_EQ(Hex(CommandReply()), Hex(client.Exchange(velocity, 2))) << "value " << value;
    EXPECT_EQ(Hex(velocity), Hex(rcm.Packets().back()));
    EXPECT_EQ(static_cast<std::uint32_t>(rcm.PendingVelocity(axis)), value);

    rcm.SetEncoderPosition(axis, static_cast<std::int32_t>(value));
    EXPECT_EQ(Hex(ValueReply(static_cast<std::int32_t>(value))),
              Hex(client.Exchange(Packet(axis, kQueryPosition), 6)));
  }
  EXPECT_EQ(rcm.Faults(), std::vector<std::string>{});
}

struct Malformed {
  const char* name;
  Bytes bytes;
  const char* problem;  // a word the fault line must carry
};

class MalformedInput : public ::testing::TestWithParam<Malformed> {};

TEST_P(MalformedInput, IsRecordedOnceUnansweredAndSkipped) {
  const Malformed& bad = GetParam();
  SimulatedRcm rcm(ManualClock());
  rcm.SetEncoderPosition(1, 0x0A0D'1113);
  LineClient client(rcm.PortPath());

  // The queries behind the bad bytes must get exactly their own replies: a
  // reply to the bad bytes would shift everything that follows.
  const Bytes position = Packet(1, kQueryPosition);
  const Bytes velocity = Packet(0, kQueryVelocity);
  client.Write(Concat({bad.bytes, position, velocity}));
  EXPECT_EQ(Hex(Concat({ValueReply(0x0A0D'1113), ValueReply(0)})), Hex(client.Read(12)));

  EXPECT_EQ((std::vector<std::string>{Hex(position), Hex(velocity)}), HexAll(rcm.Packets()));
  const auto faults = rcm.Faults();
  ASSERT_EQ(faults.size(), 1u) << ::testing::PrintToString(faults);
  EXPECT_NE(faults[0].find(bad.problem), std::string::npos) << faults[0];
  EXPECT_NE(faults[0].find(Hex(bad.bytes)), std::string::npos) << faults[0];
}

Bytes Corrupted(Bytes bytes, std::size_t at, std::uint8_t value) {
  bytes[at] = value;
  return bytes;
}

INSTANTIATE_TEST_SUITE_P(
    SimulatedRcm, MalformedInput,
    ::testing::Values(Malformed{"BadChecksum", Corrupted(Packet(0, kUpdate), 1, 0x00), "checksum"},
                      Malformed{"BadChecksumOnALongPacket",
                                Corrupted(Long(1, kSetVelocity, 0x0000'0100), 1, 0x42), "checksum"},
                      Malformed{"AxisTwo", WithChecksum({0x02, 0, 0, kUpdate}), "axis"},
                      Malformed{"ByteTwoNotZero", WithChecksum({0x00, 0, 0x05, kUpdate}), "byte 2"},
                      Malformed{"UnknownOpcode", WithChecksum({0x00, 0, 0, 0x12}), "opcode"},
                      Malformed{"StrayByte", {0x55}, "axis"}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(SimulatedRcmWire, ClientsCanComeAndGoWhileRecordsLastUntilCleared) {
  SimulatedRcm rcm(ManualClock());
  EXPECT_FALSE(rcm.WaitForPackets(1, 10ms));
  {
    LineClient first(rcm.PortPath());
    EXPECT_EQ(Hex(ValueReply(0)), Hex(first.Exchange(Packet(0, kQueryPosition), 6)));
  }
  LineClient second(rcm.PortPath());
  EXPECT_EQ(Hex(ValueReply(0)), Hex(second.Exchange(Packet(1, kQueryPosition), 6)));
  EXPECT_TRUE(rcm.WaitForPackets(2, 0ms));
  EXPECT_EQ(rcm.Faults(), std::vector<std::string>{});

  rcm.ClearPackets();
  EXPECT_EQ(rcm.PacketCount(), 0u);
  EXPECT_TRUE(rcm.Timings().empty());
  second.Write(Packet(1, kUpdate));
  EXPECT_TRUE(rcm.WaitForPackets(1, kReplyTimeout));
  EXPECT_EQ((std::vector<std::string>{Hex(Packet(1, kUpdate))}), HexAll(rcm.Packets()));
}

// A client marks the line for exclusive use (TIOCEXCL) as the driver does;
// killed, it cannot take the mark back, and the mark would refuse every later
// client but root.
TEST(SimulatedRcmLine, AKilledClientsExclusiveMarkDoesNotOutliveIt) {
  using namespace std::chrono_literals;
  SimulatedRcm rcm;
  int ready[2] = {-1, -1};
  ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
  const pid_t client = ::fork();
  if (client == 0) {
    const int fd = ::open(rcm.PortPath().c_str(), O_RDWR | O_NOCTTY);
    if (fd < 0 || ::ioctl(fd, TIOCEXCL) != 0) ::_exit(1);
    [[maybe_unused]] const ssize_t told = ::write(ready[1], "x", 1);
    ::pause();
    ::_exit(0);
  }
  ::close(ready[1]);
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1) << "the client could not mark the line";
  ::close(ready[0]);

  // Only root opens a marked line; it sees the mark.
  const auto marked = [&rcm] {
    const int fd = ::open(rcm.PortPath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return errno == EBUSY;
    int mark = 0;
    ::ioctl(fd, TIOCGEXCL, &mark);
    ::close(fd);
    return mark != 0;
  };
  EXPECT_TRUE(marked()) << "the client's mark did not take";
  // A terminal of the same number in another devpts (a container's, a
  // sandbox's) is no client of this line.
  TestSupport::OtherDevptsTerminal elsewhere(rcm.PortPath());
  if (!elsewhere.Holding()) std::cerr << "no other devpts here: " << elsewhere.Why() << "\n";
  ::kill(client, SIGKILL);
  ::waitpid(client, nullptr, 0);

  // The simulator clears the mark on its own thread once the client's close
  // reaches it; nothing tells a bystander when, so look until a wide deadline.
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (marked()) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the line stays marked";
    std::this_thread::sleep_for(10ms);
  }

  // A client still there keeps its mark when another one closes.
  const int holder = ::open(rcm.PortPath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  const int other = ::open(rcm.PortPath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(holder, 0);
  ASSERT_GE(other, 0);
  ASSERT_EQ(::ioctl(holder, TIOCEXCL), 0);
  ::close(other);
  // One exchange after the close: the simulator's thread has looked at the close by then.
  const Bytes query = Packet(0, 0x1D);
  ASSERT_EQ(::write(holder, query.data(), query.size()), static_cast<ssize_t>(query.size()));
  ASSERT_TRUE(rcm.WaitForPackets(1, std::chrono::milliseconds(20000)));
  int mark = 0;
  ASSERT_EQ(::ioctl(holder, TIOCGEXCL, &mark), 0);
  EXPECT_EQ(mark, 1) << "the mark of a client still there was cleared";
  ::close(holder);
}

}  // namespace
}  // namespace RcmSimTest
