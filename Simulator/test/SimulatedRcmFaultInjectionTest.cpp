// The faults a test can make the simulator show a client, and the wire pacing.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>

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

// Packets sent 10 ms apart to a 150 ms delay: each reply is 150 ms late, not
// later and later as it would be if each waited for the reply before it.
TEST(SimulatedRcmFaultInjection, DelaysCountFromEachPacketAndDoNotAddUp) {
  Options options;
  options.stampReplies = true;
  Line line(options);
  const auto delay = 150ms;
  const auto spacing = 10ms;
  constexpr int kPackets = 8;
  line.rcm.DelayReplies(delay);

  std::vector<Clock::time_point> sent;
  const auto start = Clock::now();
  for (int i = 0; i < kPackets; ++i) {
    std::this_thread::sleep_until(start + i * spacing);
    sent.push_back(Clock::now());
    line.client.Write(line.query);
  }
  std::vector<Clock::time_point> arrivals;
  Bytes expected;
  for (int i = 1; i <= kPackets; ++i) expected = Concat({expected, ValueReply(i)});
  ASSERT_EQ(Hex(expected), Hex(line.client.Read(expected.size(), kReplyTimeout, &arrivals)));
  for (int i = 0; i < kPackets; ++i) {
    EXPECT_GE(arrivals[static_cast<std::size_t>(i) * 6] - sent[static_cast<std::size_t>(i)], delay)
        << "reply " << i + 1 << " came early";
  }
  // Delays that add up take at least this long; these take about a fifth of it.
  EXPECT_LT(arrivals.back() - start, kPackets * delay) << "the delays added up";
}

// Records the simulator's trace lines and lets a test await one of them.
class TraceLines {
 public:
  Options Hooked(Options options) {
    options.trace = [this](const std::string& line) {
      const std::lock_guard<std::mutex> lock(mutex);
      lines.push_back(line);
      added.notify_all();
    };
    return options;
  }
  // The lines starting with "fault" up to `last`, once `last` has come.
  std::vector<std::string> FaultsUpTo(const std::string& last) {
    std::unique_lock<std::mutex> lock(mutex);
    const bool came = added.wait_for(lock, kReplyTimeout, [&] {
      return std::find(lines.begin(), lines.end(), last) != lines.end();
    });
    EXPECT_TRUE(came) << "no trace line \"" << last << "\" in " << ::testing::PrintToString(lines);
    std::vector<std::string> faults;
    for (const std::string& line : lines) {
      if (line == last) break;
      if (line.rfind("fault", 0) == 0) faults.push_back(line);
    }
    return faults;
  }

 private:
  std::mutex mutex;
  std::condition_variable added;
  std::vector<std::string> lines;
};

struct ReplyFault {
  const char* name;
  std::function<void(SimulatedRcm&)> inject;
  // What the line carries back for each of three queries, each the bytes of
  // one write (a client reads them at once); empty for none at all.
  std::vector<Bytes> answers;
  std::vector<std::string> traced;  // the trace's fault lines
};

class ReplyFaults : public ::testing::TestWithParam<ReplyFault> {};

TEST_P(ReplyFaults, ShapeWhatEachPacketGetsBack) {
  const ReplyFault& fault = GetParam();
  TraceLines trace;
  Options options;
  options.stampReplies = true;
  Line line(trace.Hooked(options));
  fault.inject(line.rcm);
  const Bytes queries[] = {Packet(0, kQueryPosition), Packet(1, kQueryVelocity),
                           Packet(0, kQueryPosition)};
  for (std::size_t i = 0; i < 3; ++i) {
    line.client.Write(queries[i]);
    ASSERT_TRUE(line.rcm.WaitForPackets(i + 1, kReplyTimeout));
    if (!fault.answers[i].empty()) {
      EXPECT_EQ(Hex(fault.answers[i]), Hex(line.client.ReadOnce())) << "packet " << i + 1;
    }
  }
  EXPECT_TRUE(line.client.StaysQuiet(50ms)) << "more came back than expected";
  EXPECT_EQ(fault.traced, trace.FaultsUpTo("tx " + Hex(ValueReply(3))));
  EXPECT_EQ(line.rcm.Faults(), std::vector<std::string>{});
}

const Bytes kGarbage3 = {0xA5, 0xA5, 0xA5};

INSTANTIATE_TEST_SUITE_P(
    SimulatedRcm, ReplyFaults,
    ::testing::Values(
        ReplyFault{"Dropped",
                   [](SimulatedRcm& s) { s.DropReplies(1); },
                   {{}, ValueReply(2), ValueReply(3)},
                   {"fault reply dropped"}},
        ReplyFault{"TwoDropped",
                   [](SimulatedRcm& s) { s.DropReplies(2); },
                   {{}, {}, ValueReply(3)},
                   {"fault reply dropped", "fault reply dropped"}},
        ReplyFault{"ALaterCountReplacesTheFirst",
                   [](SimulatedRcm& s) {
                     s.DropReplies(3);
                     s.DropReplies(1);
                   },
                   {{}, ValueReply(2), ValueReply(3)},
                   {"fault reply dropped"}},
        ReplyFault{"Duplicated",
                   [](SimulatedRcm& s) { s.DuplicateReplies(2); },
                   {Concat({ValueReply(1), ValueReply(1)}), Concat({ValueReply(2), ValueReply(2)}),
                    ValueReply(3)},
                   {"fault reply sent twice", "fault reply sent twice"}},
        ReplyFault{"GarbageBefore",
                   [](SimulatedRcm& s) { s.GarbleBeforeReplies(3, 1); },
                   {Concat({kGarbage3, ValueReply(1)}), ValueReply(2), ValueReply(3)},
                   {"fault 3 bytes of garbage before the reply"}},
        ReplyFault{"GarbageBeforeADuplicate",
                   [](SimulatedRcm& s) {
                     s.GarbleBeforeReplies(1, 1);
                     s.DuplicateReplies(1);
                   },
                   {Concat({{0xA5}, ValueReply(1), ValueReply(1)}), ValueReply(2), ValueReply(3)},
                   {"fault reply sent twice", "fault 1 byte of garbage before the reply"}},
        // A packet that gets no reply leaves the other faults to the next.
        ReplyFault{"DroppedThenDuplicated",
                   [](SimulatedRcm& s) {
                     s.DropReplies(1);
                     s.DuplicateReplies(1);
                     s.GarbleBeforeReplies(2, 1);
                   },
                   {{}, Concat({{0xA5, 0xA5}, ValueReply(2), ValueReply(2)}), ValueReply(3)},
                   {"fault reply dropped", "fault reply sent twice",
                    "fault 2 bytes of garbage before the reply"}}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(SimulatedRcmFaultInjection, StampsNumberEveryWellFormedPacketSinceConstruction) {
  Options options;
  options.stampReplies = true;
  Line line(options);
  // Command replies stay as they are; the stray byte is no packet.
  EXPECT_EQ(Hex(CommandReply()), Hex(line.client.Exchange(Word(0, kSetPower, 9), 2)));
  line.client.Write({0x55});
  EXPECT_EQ(Hex(ValueReply(2)), Hex(line.client.Exchange(line.query, 6)));

  line.rcm.ClearPackets();
  line.rcm.DropReplies(1);
  line.client.Write(Packet(1, kQueryVelocity));
  EXPECT_EQ(Hex(ValueReply(4)), Hex(line.client.Exchange(line.query, 6)));

  // Held replies keep the numbers of their packets.
  line.rcm.HoldReplies(true);
  line.client.Write(Concat({line.query, Packet(1, kQueryPosition)}));
  ASSERT_TRUE(line.rcm.WaitForPackets(4, kReplyTimeout));
  line.rcm.HoldReplies(false);
  EXPECT_EQ(Hex(Concat({ValueReply(5), ValueReply(6)})), Hex(line.client.Read(12)));
  EXPECT_EQ(line.rcm.Power(0), 9);
}

TEST(SimulatedRcmFaultInjection, GarbageGoesOutAtOnceAheadOfHeldReplies) {
  TraceLines trace;
  Line line(trace.Hooked({}));
  const Bytes garbage = {0x00, 0xFF, 0x1D, 0x42};
  line.rcm.SendGarbage(garbage);
  EXPECT_EQ(Hex(garbage), Hex(line.client.ReadOnce()));

  line.rcm.HoldReplies(true);
  line.client.Write(line.query);
  ASSERT_TRUE(line.rcm.WaitForPackets(1, kReplyTimeout));
  line.rcm.SendGarbage({0x01});
  line.rcm.SendGarbage({0x02});
  EXPECT_EQ(Hex(Bytes{0x01, 0x02}), Hex(line.client.Read(2)));
  EXPECT_TRUE(line.client.StaysQuiet(50ms)) << "the held reply came with the garbage";
  line.rcm.HoldReplies(false);
  EXPECT_EQ(Hex(line.reply), Hex(line.client.Read(6)));

  EXPECT_EQ(trace.FaultsUpTo("tx " + Hex(line.reply)),
            std::vector<std::string>(3, "fault bytes sent unasked"));
  EXPECT_EQ(line.rcm.PacketCount(), 1u);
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

TEST(SimulatedRcmFaultInjection, AShareOfRepliesIsCorruptedEvenly) {
  struct Case {
    double fraction;
    const char* pattern;  // one mark a reply: x for a check byte one off
  };
  for (const Case& c : {Case{0.0, "........"}, Case{0.25, "...x...x"}, Case{1.0 / 3, "..x..x.."},
                        Case{0.5, ".x.x.x.x"}, Case{1.0, "xxxxxxxx"}}) {
    Line line;
    line.rcm.CorruptSomeReplies(c.fraction);
    Bytes corrupted = line.reply;
    ++corrupted[1];
    std::string seen;
    for (int i = 0; i < 8; ++i) {
      const Bytes reply = line.client.Exchange(line.query, 6);
      seen += reply == line.reply ? '.' : reply == corrupted ? 'x' : '?';
    }
    EXPECT_EQ(seen, c.pattern) << "share " << c.fraction;
  }

  // A dropped reply is not one sent, and a new share counts afresh.
  Line line;
  line.rcm.CorruptSomeReplies(0.5);
  line.rcm.DropReplies(1);
  line.client.Write(line.query);
  EXPECT_EQ(Hex(line.reply), Hex(line.client.Exchange(line.query, 6)));
  line.rcm.CorruptSomeReplies(0.5);
  EXPECT_EQ(Hex(line.reply), Hex(line.client.Exchange(line.query, 6)));
  EXPECT_NE(Hex(line.reply), Hex(line.client.Exchange(line.query, 6)));
  for (const double wrong : {-0.1, 1.5, std::nan("")}) {
    EXPECT_THROW(line.rcm.CorruptSomeReplies(wrong), std::invalid_argument) << wrong;
  }
}

TEST(SimulatedRcmFaultInjection, SilenceDiscardsWaitingRepliesAndAnswersNothing) {
  Line line;
  line.rcm.HoldReplies(true);
  line.client.Write(line.query);
  ASSERT_TRUE(line.rcm.WaitForPackets(1, kReplyTimeout));
  line.rcm.SilenceReplies(true);
  line.rcm.HoldReplies(false);
  // Acted on, not answered; unasked bytes still pass.
  line.client.Write(Word(1, kSetPower, 7));
  ASSERT_TRUE(line.rcm.WaitForPackets(2, kReplyTimeout));
  EXPECT_EQ(line.rcm.Power(1), 7);
  line.rcm.SendGarbage({0x42});
  EXPECT_EQ(Hex({0x42}), Hex(line.client.ReadOnce()));

  // Only the packet after the silence gets its reply: the two before never do.
  line.rcm.SilenceReplies(false);
  EXPECT_EQ(Hex(line.reply), Hex(line.client.Exchange(line.query, 6)));
  EXPECT_TRUE(line.client.StaysQuiet(50ms)) << "a reply withheld in the silence came after all";
}

// The same controller on a new cable: everything but the line carries over.
TEST(SimulatedRcmFaultInjection, ANewLineKeepsTheControllerAndEndsTheOldOne) {
  Line line;
  line.client.Exchange(Word(0, kSetPower, 0x4CC0), 2);
  line.client.Exchange(Long(1, kSetVelocity, 5000), 2);
  line.rcm.SetActiveVelocity(0, 1000);
  line.rcm.SetTruePose({1.0, 2.0, 0.5});
  line.rcm.CorruptReplies(true);
  const std::string oldPath = line.rcm.PortPath();

  line.rcm.HangUp();
  const auto ending = line.client.ReadToEnd();
  EXPECT_TRUE(ending.ended) << "the client's reads did not end";
  EXPECT_EQ(Hex({}), Hex(ending.bytes));
  line.rcm.HangUp();  // a line already closed stays so

  line.rcm.ReplaceLine();
  EXPECT_NE(line.rcm.PortPath(), oldPath);
  LineClient client(line.rcm.PortPath());
  Bytes corrupted = line.reply;
  ++corrupted[1];
  EXPECT_EQ(Hex(corrupted), Hex(client.Exchange(line.query, 6)));
  EXPECT_EQ(line.rcm.Power(0), 0x4CC0);
  EXPECT_EQ(line.rcm.PendingVelocity(1), 5000);
  EXPECT_EQ(line.rcm.ActiveVelocity(0), 1000);
  EXPECT_EQ(line.rcm.TruePose().y, 2.0);
  EXPECT_EQ(line.rcm.PacketCount(), 3u);

  // Replaced while still open, the old line hangs up for its client.
  line.rcm.CorruptReplies(false);
  line.rcm.ReplaceLine();
  EXPECT_TRUE(client.ReadToEnd().ended) << "the replaced line stayed open";
  LineClient third(line.rcm.PortPath());
  EXPECT_EQ(Hex(line.reply), Hex(third.Exchange(line.query, 6)));
}

TEST(SimulatedRcmFaultInjection, PacedExchangesTakeTheWireTimeOfEveryByte) {
  Options options;
  options.paceAsWire = true;
  Line line(options);
  const auto byte = std::chrono::microseconds(40);

  // Both packets in one write: the second cannot have come off the wire
  // before the first had.
  line.client.Write(Concat({Long(1, kSetVelocity, 0xFFFF'0000), line.query}));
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
