// Fault campaigns: for a command, a query and the odometer's pass, the reply
// arrives in pieces split at every byte position, arrives late, or is cut off
// by a hang-up after every byte position. The trace shows which read failed
// and what it left in the reply; the command lock must be free afterwards and
// the odometer's pose must never move on a pass it could not read.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "RcmSim/SimulatedRcm.h"
#include "RovikDrive/RCMotion.h"
#include "StdoutPipe.h"
#include "TestSupport/SimulatedRobot.h"
#include "TestSupport/WirePackets.h"

namespace {

using namespace std::chrono_literals;
using RovikSerialWrapper::RCMotion;
using WirePackets::Bytes;

using WireFacts::kMetresPerCount;
constexpr auto kWait = 10s;
constexpr auto kPieceGap = 500us;  // long enough for the client to read a piece on its own
constexpr auto kLateReply = 5ms;
const std::string kFailure = "failure on read!\n";

// Encoder values with no zero byte: a reply cut anywhere reads as another value.
constexpr std::int32_t kRight = 0x12345678;
constexpr std::int32_t kLeft = -0x0EDCBA98;

// The reply the controller sends: status 0, the checksum, then the data.
Bytes Reply(Bytes data = {}) {
  Bytes reply{0x00, 0x00};
  reply.insert(reply.end(), data.begin(), data.end());
  unsigned sum = 0;
  for (std::uint8_t b : reply) sum += b;
  reply[1] = static_cast<std::uint8_t>(0u - sum);
  return reply;
}

Bytes ValueReply(std::int32_t value) {
  const auto v = static_cast<std::uint32_t>(value);
  return Reply({static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16),
                static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)});
}

// The first `delivered` bytes of `reply`, the rest as a failed read leaves them: zero.
Bytes Cut(const Bytes& reply, std::size_t delivered) {
  Bytes read(reply.size(), 0);
  for (std::size_t i = 0; i < delivered && i < reply.size(); ++i) read[i] = reply[i];
  return read;
}

std::int32_t ValueOf(const Bytes& reply) {
  return static_cast<std::int32_t>(std::uint32_t{reply[2]} << 24 | std::uint32_t{reply[3]} << 16 |
                                   std::uint32_t{reply[4]} << 8 | reply[5]);
}

// A driver call of two exchanges, what the controller answers to each, and the
// driver's trace of each: its command line, and its reply line for every count
// of reply bytes that arrived before the read failed (the rest read as zero).
struct ExchangeKind {
  const char* name;
  std::vector<Bytes> packets;
  std::vector<Bytes> replies;
  bool query;
  std::vector<std::string> commandLines;
  std::vector<std::vector<std::string>> replyLines;
};

const std::string kCommandReply = "Reply:   Status= 00, Check= 00, Data=\n";
const ExchangeKind kCommand = {
    "command (WheelUpdate)",
    {{0x01, 0xE5, 0x00, 0x1A}, {0x00, 0xE6, 0x00, 0x1A}},
    {Reply(), Reply()},
    false,
    {"Command: size= 4, cmd=01 e5 00 1a\n", "Command: size= 4, cmd=00 e6 00 1a\n"},
    {{kCommandReply, kCommandReply, kCommandReply}, {kCommandReply, kCommandReply, kCommandReply}}};
const ExchangeKind kQuery = {
    "query (EncoderPosition)",
    {{0x00, 0xE3, 0x00, 0x1D}, {0x01, 0xE2, 0x00, 0x1D}},
    {ValueReply(kRight), ValueReply(kLeft)},
    true,
    {"Command: size= 4, cmd=00 e3 00 1d\n", "Command: size= 4, cmd=01 e2 00 1d\n"},
    {{"Reply:   Status= 00, Check= 00, Data= 00 00 00 00\n",
      "Reply:   Status= 00, Check= 00, Data= 00 00 00 00\n",
      "Reply:   Status= 00, Check= ec, Data= 00 00 00 00\n",
      "Reply:   Status= 00, Check= ec, Data= 12 00 00 00\n",
      "Reply:   Status= 00, Check= ec, Data= 12 34 00 00\n",
      "Reply:   Status= 00, Check= ec, Data= 12 34 56 00\n",
      "Reply:   Status= 00, Check= ec, Data= 12 34 56 78\n"},
     {"Reply:   Status= 00, Check= 00, Data= 00 00 00 00\n",
      "Reply:   Status= 00, Check= 00, Data= 00 00 00 00\n",
      "Reply:   Status= 00, Check= 3f, Data= 00 00 00 00\n",
      "Reply:   Status= 00, Check= 3f, Data= f1 00 00 00\n",
      "Reply:   Status= 00, Check= 3f, Data= f1 23 00 00\n",
      "Reply:   Status= 00, Check= 3f, Data= f1 23 45 00\n",
      "Reply:   Status= 00, Check= 3f, Data= f1 23 45 68\n"}}};

// The trace of exchange `i` when `got` reply bytes arrived, with the failure
// line where the read failed.
std::string Trace(const ExchangeKind& kind, std::size_t i, std::size_t got) {
  const bool failed = got < kind.replies[i].size();
  return kind.commandLines[i] + (failed ? kFailure : "") + kind.replyLines[i][got];
}

// Names the parameter in test output; printed byte by byte it would show padding.
void PrintTo(const ExchangeKind& kind, std::ostream* out) { *out << kind.name; }

struct Values {
  std::int32_t right = -1;
  std::int32_t left = -1;
};

Values Call(RCMotion& motion, const ExchangeKind& kind) {
  Values values;
  if (kind.query) {
    motion.EncoderPosition(values.right, values.left);
  } else {
    motion.WheelUpdate();
  }
  return values;
}

// A call that never returns would hold the test at the future's end for ever:
// it ends the test program with a message instead.
template <typename T>
void AwaitOrExit(std::future<T>& call, const std::string& what) {
  if (call.wait_for(kWait) != std::future_status::ready) {
    std::fprintf(stderr, "%s\n", what.c_str());
    std::_Exit(1);
  }
}

// Another object on another port must get through; a command lock left held
// would block it.
void ExpectCommandLockFree(const std::string& after) {
  RcmSim::SimulatedRcm other(ManualClock());
  RCMotion second;
  ASSERT_TRUE(second.RCMInit(other.PortPath().c_str()));
  auto done = std::async(std::launch::async, [&] { second.WheelUpdate(); });
  AwaitOrExit(done, "the command lock is still held after " + after);
  EXPECT_TRUE(WirePackets::SamePackets(kCommand.packets, other.Packets())) << after;
}

class Faults : public ::testing::TestWithParam<ExchangeKind> {
 protected:
  void Bind(RcmSim::SimulatedRcm& sim, RCMotion& motion) {
    ASSERT_TRUE(motion.RCMInit(sim.PortPath().c_str()));
    sim.SetEncoderPosition(0, kRight);
    sim.SetEncoderPosition(1, kLeft);
    motion.debugging(true);
  }
};

TEST_P(Faults, RepliesInPiecesOrLateAreReadWhole) {
  const ExchangeKind& kind = GetParam();
  const std::size_t size = kind.replies[0].size();
  struct Case {
    std::string name;
    std::function<void(RcmSim::SimulatedRcm&)> inject;
  };
  std::vector<Case> cases;
  for (std::size_t at = 1; at < size; ++at) {
    cases.push_back({"split after byte " + std::to_string(at),
                     [at](RcmSim::SimulatedRcm& s) { s.SplitReplies({at}, kPieceGap); }});
  }
  cases.push_back({"a piece per byte", [size](RcmSim::SimulatedRcm& s) {
                     s.SplitReplies(std::vector<std::size_t>(size, 1), kPieceGap);
                   }});
  cases.push_back({"late", [](RcmSim::SimulatedRcm& s) { s.DelayReplies(kLateReply); }});

  std::string expected;
  for (std::size_t i = 0; i < kind.packets.size(); ++i) {
    expected += Trace(kind, i, kind.replies[i].size());
  }
  for (const Case& c : cases) {
    RcmSim::SimulatedRcm sim(ManualClock());
    RCMotion motion;
    ASSERT_NO_FATAL_FAILURE(Bind(sim, motion));
    c.inject(sim);
    testing::internal::CaptureStdout();
    const Values values = Call(motion, kind);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), expected) << kind.name << ", " << c.name;
    EXPECT_TRUE(WirePackets::SamePackets(kind.packets, sim.Packets())) << c.name;
    if (kind.query) {
      EXPECT_EQ(values.right, kRight) << c.name;
      EXPECT_EQ(values.left, kLeft) << c.name;
    }
    EXPECT_TRUE(sim.Faults().empty()) << c.name;
  }
}

TEST_P(Faults, AHangUpAfterEveryByteFailsExactlyThatRead) {
  const ExchangeKind& kind = GetParam();
  for (std::size_t cutExchange = 0; cutExchange < kind.packets.size(); ++cutExchange) {
    for (std::size_t delivered = 0; delivered <= kind.replies[cutExchange].size(); ++delivered) {
      const std::string name = std::string(kind.name) + ", reply " + std::to_string(cutExchange) +
                               " cut after " + std::to_string(delivered) + " bytes";
      std::string expected;
      std::vector<Bytes> read;
      std::vector<bool> whole;
      for (std::size_t i = 0; i < kind.packets.size(); ++i) {
        const Bytes& reply = kind.replies[i];
        const std::size_t got = i < cutExchange ? reply.size() : i == cutExchange ? delivered : 0;
        read.push_back(Cut(reply, got));
        whole.push_back(got == reply.size());
        expected += Trace(kind, i, got);
      }
      {
        RcmSim::SimulatedRcm sim(ManualClock());
        RCMotion motion;
        ASSERT_NO_FATAL_FAILURE(Bind(sim, motion));
        // Holding the replies lets the cut fall on the chosen one.
        sim.HoldReplies(true);
        testing::internal::CaptureStdout();
        auto call = std::async(std::launch::async, [&] { return Call(motion, kind); });
        bool stepped = true;
        for (std::size_t i = 0; i <= cutExchange && stepped; ++i) {
          stepped = sim.WaitForPackets(i + 1, kWait);
          if (i == cutExchange) sim.HangUpAfter(delivered);
          sim.ReleaseHeldReplies(1);
        }
        AwaitOrExit(call, name + ": the call never returned");
        const std::string said = testing::internal::GetCapturedStdout();
        ASSERT_TRUE(stepped) << name << ": the exchange did not go on\n" << said;
        const Values values = call.get();
        EXPECT_EQ(said, expected) << name;
        // The trace shows what came; a value whose reply was cut short reads 0.
        if (kind.query) {
          const auto value = [&](std::size_t i) { return whole[i] ? ValueOf(read[i]) : 0; };
          EXPECT_EQ(values.right, value(0)) << name;
          EXPECT_EQ(values.left, value(1)) << name;
        }
      }
      ExpectCommandLockFree(name);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Exchanges, Faults, ::testing::Values(kCommand, kQuery),
                         [](const ::testing::TestParamInfo<ExchangeKind>& kind) {
                           return kind.param.query ? "Query" : "Command";
                         });

// The odometer stepped pass by pass: the simulator holds each reply until the
// test lets it go, so the encoders change only between passes.
class SteppedOdometer {
 public:
  explicit SteppedOdometer(RcmSim::SimulatedRcm& simulator) : sim(simulator) {}

  // Starts it and holds it at the second query of its first reading.
  bool Start(RCMotion& motion, double rate) {
    sim.HoldReplies(true);
    motion.OdometryInit(rate);
    if (!sim.WaitForPackets(1, kWait)) return false;
    sim.ReleaseHeldReplies(1);
    return sim.WaitForPackets(2, kWait);
  }

  // Lets the held query go and waits for the next one, which is then held.
  bool Step() {
    const std::size_t seen = sim.PacketCount();
    sim.ReleaseHeldReplies(1);
    return sim.WaitForPackets(seen + 1, kWait);
  }

  // After a change of the encoders: one pass reads it, the next begins after it was added up.
  bool AwaitPass() { return Step() && Step() && Step() && Step(); }

 private:
  RcmSim::SimulatedRcm& sim;
};

struct Pose {
  double x = 0;
  double y = 0;
  double theta = 0;
};

Pose PoseOf(RCMotion& motion) {
  Pose p;
  motion.Position(p.x, p.y, p.theta);
  return p;
}

constexpr std::int32_t kStep = 40000;  // counts forward on each wheel, about 0.25 m

TEST(OdometerFaults, PassesInPiecesOrLateAdvanceExactly) {
  struct Case {
    std::string name;
    std::function<void(RcmSim::SimulatedRcm&)> inject;
  };
  std::vector<Case> cases;
  for (std::size_t at = 1; at < 6; ++at) {
    cases.push_back({"split after byte " + std::to_string(at),
                     [at](RcmSim::SimulatedRcm& s) { s.SplitReplies({at}, kPieceGap); }});
  }
  cases.push_back({"a piece per byte", [](RcmSim::SimulatedRcm& s) {
                     s.SplitReplies({1, 1, 1, 1, 1, 1}, kPieceGap);
                   }});
  cases.push_back({"late", [](RcmSim::SimulatedRcm& s) { s.DelayReplies(kLateReply); }});
  for (const Case& c : cases) {
    RcmSim::SimulatedRcm sim(ManualClock());
    RCMotion motion;
    ASSERT_TRUE(motion.RCMInit(sim.PortPath().c_str()));
    sim.SetEncoderPosition(0, kRight);
    sim.SetEncoderPosition(1, kLeft);
    c.inject(sim);
    SteppedOdometer odometer(sim);
    testing::internal::CaptureStdout();
    bool stepped = odometer.Start(motion, 2000);
    sim.SetEncoderPosition(0, kRight + kStep);
    sim.SetEncoderPosition(1, kLeft - kStep);  // the left encoder counts down going forward
    stepped = stepped && odometer.AwaitPass();
    const Pose p = PoseOf(motion);
    sim.HoldReplies(false);
    const std::string said = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(stepped) << c.name << ": the odometer stopped querying\n" << said;
    EXPECT_EQ(said, "") << c.name;
    EXPECT_DOUBLE_EQ(p.x, kStep * kMetresPerCount) << c.name;
    EXPECT_EQ(p.y, 0.0) << c.name;
    EXPECT_EQ(p.theta, 0.0) << c.name;
    EXPECT_TRUE(sim.Faults().empty()) << c.name;
  }
}

TEST(OdometerFaults, APassCutAfterEveryByteIsSkippedAndThePoseHolds) {
  const std::size_t replySize = 6;
  for (std::size_t cutQuery = 0; cutQuery < 2; ++cutQuery) {
    for (std::size_t delivered = 0; delivered <= replySize; ++delivered) {
      const std::string name = std::string(cutQuery == 0 ? "right" : "left") + " query cut after " +
                               std::to_string(delivered) + " bytes";
      // Only the left reply cut after its last byte leaves the pass whole.
      const bool passIsWhole = cutQuery == 1 && delivered == replySize;
      // The reads of the cut pass that fail: the cut one and any after it.
      const std::size_t cutPassFailures = (delivered < replySize ? 1 : 0) + (cutQuery == 0 ? 1 : 0);
      {
        RcmSim::SimulatedRcm sim(ManualClock());
        auto motion = std::make_unique<RCMotion>();
        ASSERT_TRUE(motion->RCMInit(sim.PortPath().c_str()));
        sim.SetEncoderPosition(0, kRight);
        sim.SetEncoderPosition(1, kLeft);
        SteppedOdometer odometer(sim);
        StdoutPipe output;
        // 5 ms between passes, so failing passes do not flood the output.
        bool stepped = odometer.Start(*motion, 200);
        // One good pass first, so the pose that must hold is not the origin.
        sim.SetEncoderPosition(0, kRight + kStep);
        sim.SetEncoderPosition(1, kLeft - kStep);
        stepped = stepped && odometer.AwaitPass();
        const Pose before = PoseOf(*motion);

        // A reply read as zeros or in part would be a jump of kilometres.
        sim.SetEncoderPosition(0, kRight + 2 * kStep);
        sim.SetEncoderPosition(1, kLeft - 2 * kStep);
        // Held at a pass's left query whose reply predates the change: let it
        // go, then hold the next pass's right query, which reads the change.
        stepped = stepped && odometer.Step();
        if (cutQuery == 1) stepped = stepped && odometer.Step();
        sim.HangUpAfter(delivered);
        sim.ReleaseHeldReplies(1);
        // Once the next pass has failed both reads, the cut pass is over.
        const bool failed = output.WaitFor(kFailure, cutPassFailures + 2, kWait);
        const Pose after = PoseOf(*motion);
        motion.reset();
        const std::string said = output.Finish();

        ASSERT_TRUE(stepped) << name << ": the odometer stopped querying";
        ASSERT_TRUE(failed) << name << ": no failing passes after the hang-up\n" << said;
        EXPECT_EQ(before.x, kStep * kMetresPerCount) << name;
        if (passIsWhole) {
          EXPECT_DOUBLE_EQ(after.x, 2 * kStep * kMetresPerCount) << name;
        } else {
          EXPECT_EQ(after.x, before.x) << name;
        }
        EXPECT_EQ(after.y, 0.0) << name;
        EXPECT_EQ(after.theta, 0.0) << name;
        // Nothing else is printed: the failures come as whole lines.
        std::string rest = said;
        for (std::size_t at; (at = rest.find(kFailure)) != std::string::npos;) {
          rest.erase(at, kFailure.size());
        }
        EXPECT_EQ(rest, "") << name;
      }
      ExpectCommandLockFree(name);
    }
  }
}

}  // namespace
