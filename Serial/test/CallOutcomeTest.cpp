// What each call tells its caller (LastCall), the reply time-out's after-miss
// limit, the reply check, and replies that come late, stale or garbled: none
// is ever taken for another exchange's reply.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>

#include "LineCollector.h"
#include "TestSupport/SimulatedRobot.h"
#include "TestSupport/WirePackets.h"

using RovikSerialWrapper::CallOutcome;
using RovikSerialWrapper::EncoderCount;
using RovikSerialWrapper::RCMotion;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

constexpr EncoderCount kRight = 111111;
constexpr EncoderCount kLeft = -222222;
// Long enough for any machine to finish what is not stuck; a call still
// running then is stuck for good, so the test process ends with the reason.
constexpr auto kStuck = 30s;

template <typename T>
T AwaitOrExit(std::future<T>& call, const char* what) {
  if (call.wait_for(kStuck) != std::future_status::ready) {
    std::fprintf(stderr, "%s\n", what);
    std::_Exit(1);
  }
  return call.get();
}

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

std::string Text(const CallOutcome& o) {
  return "exchanges " + std::to_string(o.exchanges) + ", failures " + std::to_string(o.failures) +
         ", timeouts " + std::to_string(o.timeouts) + ", bad replies " +
         std::to_string(o.badReplies);
}

bool Same(const CallOutcome& a, const CallOutcome& b) {
  return a.exchanges == b.exchanges && a.failures == b.failures && a.timeouts == b.timeouts &&
         a.badReplies == b.badReplies;
}

// Waits until every packet the simulator got has its reply fully sent.
bool AllReplied(const RcmSim::SimulatedRcm& sim) {
  const auto until = Clock::now() + 10s;
  for (;;) {
    bool all = true;
    for (const auto& t : sim.Timings()) all = all && t.replied != Clock::time_point{};
    if (all) break;
    if (Clock::now() > until) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

struct Reading {
  EncoderCount right = -1;
  EncoderCount left = -1;
  CallOutcome outcome;
};

Reading ReadEncoders(RCMotion& motion) {
  Reading r;
  motion.EncoderPosition(r.right, r.left);
  r.outcome = RCMotion::LastCall();
  return r;
}

class CallOutcomes : public SimulatedRobot {
 protected:
  void SetUp() override {
    SimulatedRobot::SetUp();
    sim.SetEncoderPosition(0, kRight);
    sim.SetEncoderPosition(1, kLeft);
    motion->SetMessageSink(&Lines::Sink, &lines);
  }
  Lines lines;
};

TEST_F(CallOutcomes, EachWayAReplyFailsIsCountedAndItsValueReadsZero) {
  struct Case {
    const char* name;
    std::function<void(RcmSim::SimulatedRcm&)> fault;
    bool check;
    CallOutcome expected;
    const char* line;  // printed for each failed exchange
    bool hangsUp;
  };
  const Case cases[] = {
      {"healthy", [](RcmSim::SimulatedRcm&) {}, true, {2, 0, 0, 0}, nullptr, false},
      {"silent",
       [](RcmSim::SimulatedRcm& s) { s.HoldReplies(true); },
       true,
       {2, 2, 2, 0},
       "failure on read!\n",
       false},
      {"late",
       [](RcmSim::SimulatedRcm& s) { s.DelayReplies(300ms); },
       true,
       {2, 2, 2, 0},
       "failure on read!\n",
       false},
      {"cut short, then a pause",
       [](RcmSim::SimulatedRcm& s) { s.SplitReplies({3}, 2s); },
       true,
       {2, 2, 2, 0},
       "failure on read!\n",
       false},
      {"garbled",
       [](RcmSim::SimulatedRcm& s) { s.CorruptReplies(true); },
       true,
       {2, 2, 0, 2},
       "RCMotion: reply refused by the reply check: Status= 00, Check= ",
       false},
      // Off, the replies are taken as they are.
      {"garbled, check off",
       [](RcmSim::SimulatedRcm& s) { s.CorruptReplies(true); },
       false,
       {2, 0, 0, 0},
       nullptr,
       false},
      {"cut short by a hang-up",
       [](RcmSim::SimulatedRcm& s) { s.HangUpAfter(3); },
       true,
       {2, 2, 0, 0},
       "failure on read!\n",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.hangsUp && !RcmSim::SimulatedRcm::ClientSeesHangUps()) continue;
    RcmSim::SimulatedRcm line(ManualClock());
    line.SetEncoderPosition(0, kRight);
    line.SetEncoderPosition(1, kLeft);
    RCMotion robot;
    Lines said;
    robot.SetMessageSink(&Lines::Sink, &said);
    robot.SetReplyTimeout(200);
    robot.SetReplyCheck(c.check);
    ASSERT_TRUE(robot.RCMInit(line.PortPath().c_str()));
    c.fault(line);
    const Reading r = ReadEncoders(robot);
    EXPECT_TRUE(Same(r.outcome, c.expected)) << Text(r.outcome);
    const bool answered = c.expected.failures == 0;
    EXPECT_EQ(r.right, answered ? kRight : 0);
    EXPECT_EQ(r.left, answered ? kLeft : 0);
    const auto all = said.All();
    ASSERT_EQ(all.size(), c.expected.failures) << said.Joined();
    for (const auto& printed : all) EXPECT_EQ(printed.rfind(c.line, 0), 0u) << printed;
    EXPECT_EQ(robot.Statistics().badReplies, c.expected.badReplies);
    if (c.hangsUp) continue;

    // Once the line is sound again, nothing it said late passes for a reply.
    line.HoldReplies(false);
    line.DelayReplies(0us);
    line.SplitReplies({}, 0us);
    line.CorruptReplies(false);
    ASSERT_TRUE(AllReplied(line));
    line.SetEncoderPosition(0, 3);
    line.SetEncoderPosition(1, -4);
    const Reading after = ReadEncoders(robot);
    EXPECT_TRUE(Same(after.outcome, {2, 0, 0, 0})) << Text(after.outcome);
    EXPECT_EQ(after.right, 3);
    EXPECT_EQ(after.left, -4);
  }
}

TEST_F(CallOutcomes, EachCallStartsItsOwnRecordAndTheOdometersNeverTouchIt) {
  motion->WheelKillPower();
  EXPECT_TRUE(Same(RCMotion::LastCall(), {8, 0, 0, 0})) << Text(RCMotion::LastCall());
  motion->Move(0.1, 0.0);
  EXPECT_TRUE(Same(RCMotion::LastCall(), {6, 0, 0, 0})) << Text(RCMotion::LastCall());
  double v = 1;
  double w = 1;
  motion->Velocity(v, w);
  EXPECT_TRUE(Same(RCMotion::LastCall(), {2, 0, 0, 0})) << Text(RCMotion::LastCall());

  // The odometer's queries, failing or not, are its own thread's.
  motion->SetReplyTimeout(50);
  motion->OdometryInit(100);
  ASSERT_TRUE(sim.WaitForPackets(sim.PacketCount() + 4, 10s));
  sim.HoldReplies(true);
  ASSERT_TRUE(sim.WaitForPackets(sim.PacketCount() + 2, 10s));
  EXPECT_TRUE(Same(RCMotion::LastCall(), {2, 0, 0, 0})) << Text(RCMotion::LastCall());
  // Another thread's call is that thread's.
  CallOutcome there;
  std::thread([&] {
    motion->WheelUpdate();
    there = RCMotion::LastCall();
  }).join();
  EXPECT_EQ(there.exchanges, 2u);
  EXPECT_EQ(there.timeouts, 2u);
  EXPECT_TRUE(Same(RCMotion::LastCall(), {2, 0, 0, 0})) << Text(RCMotion::LastCall());
  sim.HoldReplies(false);
}

TEST_F(CallOutcomes, AfterAMissTheRestOfTheCallWaitsLessAndIsStillWrittenWhole) {
  constexpr std::uint32_t kMs = 400;
  constexpr std::uint32_t kAfterMissMs = 20;
  motion->SetReplyTimeout(kMs, kAfterMissMs);
  sim.HoldReplies(true);
  sim.ClearPackets();
  auto start = Clock::now();
  motion->WheelInit();
  const double took = SecondsSince(start);
  const CallOutcome init = RCMotion::LastCall();
  EXPECT_TRUE(Same(init, {18, 18, 18, 0})) << Text(init);
  ASSERT_TRUE(sim.WaitForPackets(18, 10s));
  EXPECT_EQ(sim.PacketCount(), 18u);
  // Waiting the whole limit for every reply would take 18 x 0.4 s.
  EXPECT_GE(took, 0.4);
  EXPECT_LT(took, (kMs + 17 * kAfterMissMs) / 1000.0 + 1.5);

  // The stop's packets all go out although none is answered.
  sim.ClearPackets();
  motion->WheelKillPower();
  ASSERT_TRUE(sim.WaitForPackets(8, 10s));
  EXPECT_TRUE(WirePackets::SamePackets(WirePackets::kStopSequence, sim.Packets()));

  // The next call waits the whole limit again for its first reply.
  start = Clock::now();
  motion->WheelUpdate();
  EXPECT_GE(SecondsSince(start), 0.4);
  EXPECT_EQ(RCMotion::LastCall().timeouts, 2u);
  sim.HoldReplies(false);
}

// Each case makes the first query's reply come k times the time-out after its
// write, while the second query is under way. Whether the second then gets
// its own reply in time or fails depends on the machine; taking the first
// one's reply for its own never happens.
TEST_F(CallOutcomes, AReplyUpToTwiceTheTimeOutLateIsNeverTakenForTheNext) {
  constexpr auto kTimeOut = 200ms;
  motion->SetReplyTimeout(200);
  for (const double late : {1.2, 1.6, 1.9}) {
    SCOPED_TRACE(late);
    sim.HoldReplies(true);
    sim.ClearPackets();
    auto call = std::async(std::launch::async, [&] { return ReadEncoders(*motion); });
    ASSERT_TRUE(sim.WaitForPackets(1, 10s));
    const auto written = sim.Timings().front().firstByte;
    std::this_thread::sleep_until(written +
                                  std::chrono::duration_cast<Clock::duration>(late * kTimeOut));
    sim.HoldReplies(false);
    const Reading r = AwaitOrExit(call, "EncoderPosition never returned");
    EXPECT_GE(r.outcome.failures, 1u) << Text(r.outcome);
    EXPECT_EQ(r.right, 0);
    EXPECT_TRUE(r.left == kLeft || r.left == 0) << r.left;
    if (r.left == kLeft) {
      EXPECT_EQ(r.outcome.failures, 1u);
    }
    // And the line is in step again for the next call.
    std::this_thread::sleep_for(2 * kTimeOut);
    const Reading next = ReadEncoders(*motion);
    EXPECT_TRUE(Same(next.outcome, {2, 0, 0, 0})) << Text(next.outcome);
    EXPECT_EQ(next.right, kRight);
    EXPECT_EQ(next.left, kLeft);
  }
}

TEST(CallOutcomeLine, RepliesLeftOnTheLineByAnEarlierProgramAreNotRead) {
  RcmSim::SimulatedRcm sim(ManualClock());
  sim.SetEncoderPosition(0, 5);
  sim.SetEncoderPosition(1, 6);
  {
    RCMotion earlier;
    Lines said;
    earlier.SetMessageSink(&Lines::Sink, &said);
    earlier.SetReplyTimeout(50);
    ASSERT_TRUE(earlier.RCMInit(sim.PortPath().c_str()));
    sim.HoldReplies(true);
    EncoderCount right = 0;
    EncoderCount left = 0;
    earlier.EncoderPosition(right, left);
    EXPECT_EQ(RCMotion::LastCall().timeouts, 2u);
  }
  // The two replies reach the line after that program has gone.
  sim.HoldReplies(false);
  ASSERT_TRUE(AllReplied(sim));
  sim.SetEncoderPosition(0, 7);
  sim.SetEncoderPosition(1, -8);

  RCMotion next;
  ASSERT_TRUE(next.RCMInit(sim.PortPath().c_str()));
  EncoderCount right = 0;
  EncoderCount left = 0;
  next.EncoderPosition(right, left);
  EXPECT_EQ(right, 7);
  EXPECT_EQ(left, -8);
}

// What a call on a thread of its own did while another robot was stuck in an exchange.
struct MeanwhileCall {
  bool returned = false;  // before the stuck exchange ended
  bool result = false;
};

// Runs `call` while robot `stuck` waits, without a time-out, for a reply that
// `silent` holds back, and so holds its exchanges' lock throughout.
void WhileStuck(RCMotion& stuck, RcmSim::SimulatedRcm& silent, const std::function<bool()>& call,
                MeanwhileCall& meanwhile) {
  silent.HoldReplies(true);
  auto exchange = std::async(std::launch::async, [&] { stuck.WheelUpdate(); });
  ASSERT_TRUE(silent.WaitForPackets(1, 10s));
  auto other = std::async(std::launch::async, call);
  meanwhile.returned = other.wait_for(kStuck) == std::future_status::ready;
  silent.HoldReplies(false);
  AwaitOrExit(exchange, "the silent robot's exchange never ended");
  meanwhile.result = meanwhile.returned && other.get();
}

TEST(CallOutcomeLine, OpeningARobotNeverWaitsForAnotherRobotsExchange) {
  RcmSim::SimulatedRcm silent;
  RcmSim::SimulatedRcm healthy;
  RCMotion a;
  ASSERT_TRUE(a.RCMInit(silent.PortPath().c_str()));
  RCMotion b;
  // Meanwhile `a` holds the exchanges' lock that robots without a lock of their own share.
  MeanwhileCall open;
  ASSERT_NO_FATAL_FAILURE(WhileStuck(
      a, silent, [&] { return b.RCMInit(healthy.PortPath().c_str()); }, open));
  ASSERT_TRUE(open.returned) << "RCMInit waited for another robot's exchange";
  EXPECT_TRUE(open.result);
}

TEST(CallOutcomeLine, ARobotWithItsOwnLockMovesToANewLineWithoutWaitingForOthers) {
  RcmSim::SimulatedRcm silent;
  RcmSim::SimulatedRcm first;
  RcmSim::SimulatedRcm second;
  RCMotion a;
  ASSERT_TRUE(a.RCMInit(silent.PortPath().c_str()));
  RCMotion b;
  b.SetOwnLock(true);
  ASSERT_TRUE(b.RCMInit(first.PortPath().c_str()));
  // Meanwhile `a` holds the process's lock, which `b`'s exchanges do not take.
  MeanwhileCall move;
  ASSERT_NO_FATAL_FAILURE(WhileStuck(
      a, silent, [&] { return b.RCMInit(second.PortPath().c_str()); }, move));
  ASSERT_TRUE(move.returned) << "RCMInit waited for a lock that this robot's exchanges do not hold";
  EXPECT_TRUE(move.result);
  b.WheelUpdate();
  EXPECT_EQ(RCMotion::LastCall().failures, 0u);
  EXPECT_EQ(second.PacketCount(), 2u);
}

struct Querier {
  RCMotion* other;
  EncoderCount right = 0;
  EncoderCount left = 0;
  int calls = 0;
  static void Sink(const char*, void* self) {
    auto* q = static_cast<Querier*>(self);
    q->other->EncoderPosition(q->right, q->left);
    ++q->calls;
  }
};

TEST(CallOutcomeLine, ASinkMayQueryAnotherRobot) {
  RcmSim::SimulatedRcm silent;
  RcmSim::SimulatedRcm healthy(ManualClock());
  healthy.SetEncoderPosition(0, 41);
  healthy.SetEncoderPosition(1, 42);
  RCMotion a;
  RCMotion b;
  ASSERT_TRUE(a.RCMInit(silent.PortPath().c_str()));
  ASSERT_TRUE(b.RCMInit(healthy.PortPath().c_str()));
  Querier querier{&b};
  a.SetMessageSink(&Querier::Sink, &querier);
  a.SetReplyTimeout(50);
  silent.HoldReplies(true);
  auto call = std::async(std::launch::async, [&] {
    a.WheelUpdate();
    return RCMotion::LastCall();
  });
  const CallOutcome outcome = AwaitOrExit(call, "a sink that queries another robot deadlocked");
  EXPECT_EQ(querier.calls, 2);
  EXPECT_EQ(querier.right, 41);
  EXPECT_EQ(querier.left, 42);
  // The outer call's record goes on past the inner one's.
  EXPECT_TRUE(Same(outcome, {2, 2, 2, 0})) << Text(outcome);
  silent.HoldReplies(false);
}

TEST(CallOutcomeLine, WithoutASinkLinesGoThroughStdCout) {
#if defined(_WIN32)
  GTEST_SKIP() << "the DLL links its C++ runtime statically, so its std::cout is its own and "
                  "a caller's redirection of std::cout does not reach it";
#endif
  std::ostringstream captured;
  std::streambuf* const saved = std::cout.rdbuf(captured.rdbuf());
  {
    RCMotion robot;
    EXPECT_FALSE(robot.RCMInit("COMx"));
  }
  std::cout.rdbuf(saved);
  EXPECT_EQ(captured.str(),
            "Port specification incorrect: \"COMx\" is not a valid COM port identifier.\n"
            "Identifier must be of the form: \"COM#\", where # is an integer.\n");
}

TEST(CallOutcomeLine, PositionNeverWaitsForAnOdometerStuckOnTheLine) {
  RcmSim::SimulatedRcm sim;
  RCMotion robot;
  ASSERT_TRUE(robot.RCMInit(sim.PortPath().c_str()));
  robot.OdometryInit(50);
  ASSERT_TRUE(sim.WaitForPackets(2, 10s));
  // The odometer's next query waits without limit; restarting it must wait too.
  sim.HoldReplies(true);
  ASSERT_TRUE(sim.WaitForPackets(sim.PacketCount() + 1, 10s));
  auto restart = std::async(std::launch::async, [&] { robot.OdometryInit(20); });
  // Gives the restart time to reach the stuck odometer; Position must not wait either way.
  std::this_thread::sleep_for(100ms);
  auto read = std::async(std::launch::async, [&] {
    double x = 1, y = 1, theta = 1;
    robot.Position(x, y, theta);
    robot.SetOdometry(0.0, 0.0, 0.0);
    return x;
  });
  const bool returned = read.wait_for(kStuck) == std::future_status::ready;
  sim.HoldReplies(false);
  AwaitOrExit(restart, "the odometer's restart never ended");
  ASSERT_TRUE(returned) << "Position waited for the odometer's exchange";
  AwaitOrExit(read, "Position never returned");
}

}  // namespace

TEST(CallOutcomeWords, OneSentenceSaysWhyACallFailed) {
  using RovikSerialWrapper::Describe;
  struct Case {
    CallOutcome outcome;  // exchanges, failures, timeouts, bad replies, out of step
    const char* sentence;
  };
  const Case cases[] = {
      {{8, 0, 0, 0, 0}, ""},
      {{2, 2, 2, 0, 0}, "the robot did not answer (2 of 2 exchanges failed)"},
      {{8, 3, 1, 2, 0},
       "the robot's replies were garbled (2 of 8 exchanges); is the line at 250000 baud and is "
       "anything else on it?"},
      {{6, 2, 1, 0, 1},
       "the robot's replies were out of step with its packets (1 of 6 exchanges): replies came "
       "late or twice; is anything else on the line?"},
      {{2, 2, 0, 0, 0},
       "the line to the robot failed (2 of 2 exchanges): the port hung up or its device went "
       "away"},
  };
  for (const Case& c : cases) EXPECT_EQ(Describe(c.outcome), c.sentence) << Text(c.outcome);
}
