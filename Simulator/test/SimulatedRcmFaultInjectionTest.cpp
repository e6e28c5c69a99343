// The faults a test can make the simulator show a client, and the wire pacing.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "LineClient.h"
#include "RcmSim/SimulatedRcm.h"

namespace RcmSimTest {
namespace {

using RcmSim::Options;
using RcmSim::SimulatedRcm;

constexpr std::int32_t kPosition = 0x0102'0304;

Options StillClock(Options options) {
  options.manualClock = true;
  return options;
}

// A simulator whose right encoder stands at kPosition, and a client on it.
struct Line {
  explicit Line(Options options = {}) : rcm(StillClock(options)) {
    rcm.SetEncoderPosition(0, kPosition);
  }
  SimulatedRcm rcm;
  LineClient client{rcm.PortPath()};
  const Bytes query = Packet(0, kQueryPosition);
  const Bytes reply = ValueReply(kPosition);
};

TEST(SimulatedRcmFaultInjection, HeldRepliesGoOutInOrderOnRelease) {
  Line line;
  line.rcm.SetEncoderPosition(1, -77);
  const Bytes second = Packet(1, kQueryPosition);
  const Bytes third = Packet(1, kQueryVelocity);
  line.rcm.HoldReplies(true);
  line.client.Write(Concat({line.query, second, third}));
  ASSERT_TRUE(line.rcm.WaitForPackets(3, kReplyTimeout));
  EXPECT_TRUE(line.client.StaysQuiet(50ms)) << "a held reply was sent";
  EXPECT_EQ(line.rcm.Timings().front().replied, Clock::time_point{});

  line.rcm.ReleaseHeldReplies(1);
  EXPECT_EQ(Hex(line.reply), Hex(line.client.Read(6)));
  EXPECT_TRUE(line.client.StaysQuiet(50ms)) << "more than one reply was released";

  // The rest leave in one write, so a client's one read takes both.
  line.rcm.HoldReplies(false);
  EXPECT_EQ(Hex(Concat({ValueReply(-77), ValueReply(0)})), Hex(line.client.ReadOnce()));
  const auto timings = line.rcm.Timings();
  EXPECT_EQ(timings[1].replied, timings[2].replied) << "the released replies took two writes";
}

TEST(SimulatedRcmFaultInjection, UnusedReleasesPassRepliesStillToCome) {
  Line line;
  line.rcm.HoldReplies(true);
  line.rcm.ReleaseHeldReplies(2);
  EXPECT_EQ(Hex(line.reply), Hex(line.client.Exchange(line.query, 6)));
  EXPECT_EQ(Hex(line.reply), Hex(line.client.Exchange(line.query, 6)));
  line.client.Write(line.query);
  ASSERT_TRUE(line.rcm.WaitForPackets(3, kReplyTimeout));
  EXPECT_TRUE(line.client.StaysQuiet(50ms)) << "a third reply passed on two releases";

  // Holding anew forgets releases not used up.
  line.rcm.ReleaseHeldReplies(5);
  EXPECT_EQ(Hex(line.reply), Hex(line.client.Read(6)));
  line.rcm.HoldReplies(true);
  line.client.Write(line.query);
  ASSERT_TRUE(line.rcm.WaitForPackets(4, kReplyTimeout));
  EXPECT_TRUE(line.client.StaysQuiet(50ms)) << "a release outlived HoldReplies(true)";
}

TEST(SimulatedRcmFaultInjection, SplitRepliesComeInPiecesWithTheGapBetween) {
  Line line;
  const auto gap = 40ms;
  line.rcm.SplitReplies({1, 2}, gap);  // then the remaining 3 bytes
  const auto sent = Clock::now();
  line.client.Write(line.query);
  std::vector<Clock::time_point> arrivals;
  EXPECT_EQ(Hex(line.reply), Hex(line.client.Read(6, kReplyTimeout, &arrivals)));
  ASSERT_EQ(arrivals.size(), 6u);
  // No piece can arrive before its gaps have passed, however slow the machine.
  EXPECT_GE(arrivals[1] - sent, gap);
  EXPECT_GE(arrivals[3] - sent, 2 * gap);

  line.rcm.SplitReplies({}, gap);
  EXPECT_EQ(Hex(line.reply), Hex(line.client.Exchange(line.query, 6)));
}

TEST(SimulatedRcmFaultInjection, DelayedRepliesWaitTheDelay) {
  Line line;
  const auto delay = 80ms;
  line.rcm.DelayReplies(delay);
  const auto sent = Clock::now();
  EXPECT_EQ(Hex(line.reply), Hex(line.client.Exchange(line.query, 6)));
  EXPECT_GE(Clock::now() - sent, delay);
}

class HangUp : public ::testing::TestWithParam<std::size_t> {};

TEST_P(HangUp, CutsTheNextReplyAndEndsTheLine) {
  const std::size_t cut = GetParam();
  Line line;
  EXPECT_EQ(Hex(line.reply), Hex(line.client.Exchange(line.query, 6)));
  line.rcm.HangUpAfter(cut);
  line.client.Write(line.query);

  const auto ending = line.client.ReadToEnd();
  EXPECT_EQ(Hex(Bytes(line.reply.begin(), line.reply.begin() + static_cast<std::ptrdiff_t>(cut))),
            Hex(ending.bytes));
  EXPECT_TRUE(ending.ended) << "the client's reads did not end";
  EXPECT_TRUE(ending.error == 0 || ending.error == EIO) << std::strerror(ending.error);

  // The line is gone (the kernel may still take this write while the hang-up
  // completes): nothing more reaches the records, and the simulator stays usable.
  [[maybe_unused]] const ssize_t put = ::write(line.client.Fd(), line.query.data(), 4);
  line.rcm.HoldReplies(false);
  EXPECT_EQ(line.rcm.PacketCount(), 2u);
  EXPECT_EQ(line.rcm.Faults(), std::vector<std::string>{});
  EXPECT_EQ(line.rcm.EncoderPosition(0), kPosition);
}

INSTANTIATE_TEST_SUITE_P(SimulatedRcm, HangUp, ::testing::Values(0, 3),
                         [](const auto& test) { return "After" + std::to_string(test.param); });

// The pieces before the cut must reach the client before the line goes, even
// when the last one was written just before the hang-up.
TEST(SimulatedRcmFaultInjection, SplitRepliesCutByAHangUpArriveUpToTheCut) {
  for (std::size_t piece = 1; piece <= 3; ++piece) {
    for (std::size_t cut = 2; cut <= 6; ++cut) {
      Line line;
      line.rcm.SplitReplies({piece}, std::chrono::microseconds(20));
      line.rcm.HangUpAfter(cut);
      line.client.Write(line.query);
      const auto ending = line.client.ReadToEnd();
      EXPECT_EQ(
          Hex(Bytes(line.reply.begin(), line.reply.begin() + static_cast<std::ptrdiff_t>(cut))),
          Hex(ending.bytes))
          << "pieces of " << piece << ", cut after " << cut;
    }
  }
}

TEST(SimulatedRcmFaultInjection, PacedExchangesTakeTheWireTimeOfEveryByte) {
  Options options;
  options.paceAsWire = true;
  Line line(options);
  const auto byte = std::chrono::microseconds(40);

  // Both packets in one write: the second cannot have come off the wire
  // before the first had.
  line.client.Write(Concat({Packet32(1, kSetVelocity, 0xFFFF'0000), line.query}));
  EXPECT_EQ(Hex(Concat({CommandReply(), line.reply})), Hex(line.client.Read(8)));

  const auto timings = line.rcm.Timings();
  ASSERT_EQ(timings.size(), 2u);
  // 8 bytes in, then 2 out.
  EXPECT_GE(timings[0].replied - timings[0].firstByte, (8 + 2) * byte);
  // 4 more bytes in behind the first 8, then 6 out.
  EXPECT_GE(timings[1].replied - timings[0].firstByte, (8 + 4 + 6) * byte);
  EXPECT_EQ(line.rcm.PendingVelocity(1), static_cast<std::int32_t>(0xFFFF'0000));
}

}  // namespace
}  // namespace RcmSimTest
