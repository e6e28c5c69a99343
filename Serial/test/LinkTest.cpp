// The driver on lines that stall, vanish and come back, and the safeguards
// around them: the reply time-out, the statistics, the message sink, the
// wheel watchdog, stop on close, and the odometer's pause and back-off.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "LineCollector.h"
#include "TestSupport/SimulatedRobot.h"
#include "TestSupport/WirePackets.h"

using RovikSerialWrapper::EncoderCount;
using RovikSerialWrapper::RCMotion;
using namespace WirePackets;
using namespace WireFacts;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

std::vector<Bytes> Since(const RcmSim::SimulatedRcm& sim, std::size_t first) {
  const auto packets = sim.Packets();
  return {packets.begin() + static_cast<std::ptrdiff_t>(std::min(first, packets.size())),
          packets.end()};
}

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Binds `motion` to `sim` with its lines going to `lines`, and starts the
// odometer at a rate that keeps the line busy.
void StartFastOdometer(RCMotion& motion, const RcmSim::SimulatedRcm& sim, Lines& lines) {
  ASSERT_TRUE(motion.RCMInit(sim.PortPath().c_str()));
  motion.SetMessageSink(&Lines::Sink, &lines);
  motion.OdometryInit(2000);
}

class Link : public SimulatedRobot {};

TEST_F(Link, AHeldReplyTimesOutAndALateOneIsNeverTakenForTheNext) {
  sim.SetEncoderPosition(0, 111);
  sim.SetEncoderPosition(1, 222);
  motion->SetReplyTimeout(200);
  sim.HoldReplies(true);
  EncoderCount right = -1;
  EncoderCount left = -1;
  testing::internal::CaptureStdout();
  const auto start = Clock::now();
  motion->EncoderPosition(right, left);
  const double took = SecondsSince(start);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "failure on read!\nfailure on read!\n");
  EXPECT_GE(took, 0.39) << "each of the two queries waits its 200 ms";
  EXPECT_LT(took, 2.0);
  EXPECT_EQ(right, 0);
  EXPECT_EQ(left, 0);
  // The second query is held back while the first one's reply may still come.
  EXPECT_EQ(sim.PacketCount(), 1u);
  auto stats = motion->Statistics();
  EXPECT_EQ(stats.exchanges, 2u);
  EXPECT_EQ(stats.failures, 2u);
  EXPECT_EQ(stats.timeouts, 2u);

  // The command lock was given back: another object gets through at once.
  RcmSim::SimulatedRcm other;
  RCMotion second;
  ASSERT_TRUE(second.RCMInit(other.PortPath().c_str()));
  testing::internal::CaptureStdout();
  second.WheelUpdate();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

  // The late reply reaches the line now; the next query must get its own.
  sim.HoldReplies(false);
  const auto late = Clock::now() + 5s;
  auto replied = [&] {
    const auto timings = sim.Timings();
    return !timings.empty() && timings[0].replied != Clock::time_point{};
  };
  while (!replied() && Clock::now() < late) std::this_thread::sleep_for(1ms);
  ASSERT_TRUE(replied());
  sim.SetEncoderPosition(0, 333);
  sim.SetEncoderPosition(1, -444);
  testing::internal::CaptureStdout();
  motion->EncoderPosition(right, left);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(right, 333);
  EXPECT_EQ(left, -444);
  stats = motion->Statistics();
  EXPECT_EQ(stats.exchanges, 4u);
  EXPECT_EQ(stats.failures, 2u);
}

TEST(LinkSettings, AReplyTimeOutSetBeforeBindingIsKept) {
  RcmSim::SimulatedRcm sim;
  RCMotion motion;
  motion.SetReplyTimeout(100);
  ASSERT_TRUE(motion.RCMInit(sim.PortPath().c_str()));
  sim.HoldReplies(true);
  Lines lines;
  motion.SetMessageSink(&Lines::Sink, &lines);
  const auto start = Clock::now();
  motion.WheelUpdate();
  // Two exchanges of 100 ms each; the bound only tells a limit kept from none,
  // with room for a loaded machine under Wine.
  EXPECT_LT(SecondsSince(start), 10.0);
  EXPECT_EQ(lines.Joined(), "failure on read!\nfailure on read!\n");
  EXPECT_EQ(motion.Statistics().timeouts, 2u);
}

TEST_F(Link, StatisticsCountExchangesFailuresAndRoundTrips) {
  const std::uint64_t failedBefore = RCMotion::FailuresOnThisThread();
  EncoderCount right = 0;
  EncoderCount left = 0;
  motion->WheelInit();
  motion->EncoderPosition(right, left);
  auto stats = motion->Statistics();
  EXPECT_EQ(stats.exchanges, 20u);
  EXPECT_EQ(stats.failures, 0u);
  EXPECT_EQ(stats.timeouts, 0u);
  EXPECT_GT(stats.lastRoundTripMicros, 0u);
  EXPECT_GE(stats.maxRoundTripMicros, stats.lastRoundTripMicros);
  EXPECT_LT(stats.maxRoundTripMicros, 10'000'000u);
  EXPECT_EQ(RCMotion::FailuresOnThisThread(), failedBefore);

  if (!RcmSim::SimulatedRcm::ClientSeesHangUps()) GTEST_SKIP() << kHangUpsUnseen;
  sim.HangUpAfter(1);
  testing::internal::CaptureStdout();
  motion->WheelUpdate();
  testing::internal::GetCapturedStdout();
  stats = motion->Statistics();
  EXPECT_EQ(stats.exchanges, 22u);
  EXPECT_EQ(stats.failures, 2u);
  EXPECT_EQ(stats.timeouts, 0u) << "a hang-up is not a time-out";
  EXPECT_EQ(RCMotion::FailuresOnThisThread(), failedBefore + 2);
  // Another thread's count is its own.
  std::uint64_t elsewhere = 99;
  std::thread([&] { elsewhere = RCMotion::FailuresOnThisThread(); }).join();
  EXPECT_EQ(elsewhere, 0u);
}

TEST_F(Link, TheSinkGetsExactlyTheLinesStandardOutputWouldHave) {
  const auto series = [](RCMotion& m) {
    EncoderCount right = 0;
    EncoderCount left = 0;
    m.debugging(true);
    m.WheelUpdate();
    m.EncoderPosition(right, left);
    m.Move(std::nan(""), 0);
    m.LeftWheel(std::nan(""));
    m.OdometryInit(-1);
    m.debugging(false);
  };
  testing::internal::CaptureStdout();
  series(*motion);
  const std::string printed = testing::internal::GetCapturedStdout();
  ASSERT_NE(printed.find("Command: size= 4, cmd=01 e5 00 1a\n"), std::string::npos) << printed;

  Lines lines;
  motion->SetMessageSink(&Lines::Sink, &lines);
  testing::internal::CaptureStdout();
  series(*motion);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "a line went past the sink";
  EXPECT_EQ(lines.Joined(), printed);
  for (const auto& line : lines.All()) {
    EXPECT_EQ(line.find('\n'), line.size() - 1) << "not one whole line: " << line;
  }

  // The port's own lines go to the sink as well; nullptr restores standard output.
  RCMotion unbound;
  Lines portLines;
  unbound.SetMessageSink(&Lines::Sink, &portLines);
  EXPECT_FALSE(unbound.RCMInit("COMx"));
  EXPECT_EQ(portLines.Joined(),
            "Port specification incorrect: \"COMx\" is not a valid COM port identifier.\n"
            "Identifier must be of the form: \"COM#\", where # is an integer.\n");
  unbound.SetMessageSink(nullptr, nullptr);
  testing::internal::CaptureStdout();
  EXPECT_FALSE(unbound.RCMInit("/nonexistent/tty"));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Error opening COM Port!\n");
}

TEST_F(Link, TheWatchdogStopsIdleWheelsOnceAndNotWhileCommandsCome) {
  Lines lines;
  motion->SetMessageSink(&Lines::Sink, &lines);
  motion->SetCommandTimeout(0.3);
  // Commands every 100 ms keep it quiet.
  for (int i = 0; i < 8; ++i) {
    motion->Move(0.2, 0);
    std::this_thread::sleep_for(100ms);
  }
  for (const auto& packet : sim.Packets()) {
    ASSERT_NE(Hex(packet), Hex(Word(1, 0x77, 0))) << "stopped while commands kept coming";
  }
  const std::string message = "RCMotion: no wheel command for 0.3 s; stopping the wheels.\n";
  EXPECT_EQ(lines.Count(message), 0u);

  // Then silence: one stop, after the time-out.
  const std::size_t before = sim.PacketCount();
  const auto lastCommand = Clock::now();
  motion->Move(0.2, 0);
  ASSERT_TRUE(sim.WaitForPackets(before + 6 + kStopSequence.size(), 5s));
  const double after = SecondsSince(lastCommand);
  EXPECT_GE(after, 0.3);
  EXPECT_LT(after, 3.0);
  EXPECT_TRUE(SamePackets(kStopSequence, Since(sim, before + 6)));
  EXPECT_EQ(sim.ActiveVelocity(0), 0);
  EXPECT_EQ(sim.Power(0), 0);
  std::this_thread::sleep_for(600ms);
  EXPECT_EQ(sim.PacketCount(), before + 6 + kStopSequence.size()) << "stopped more than once";
  EXPECT_TRUE(lines.WaitFor(message, 1, 5s));
  EXPECT_EQ(lines.Count(message), 1u);

  // A later command drives again and re-arms it; the caller's own stop disarms it.
  motion->RightWheel(0.1);
  ASSERT_TRUE(sim.WaitForPackets(before + 6 + 8 + 5 + 8, 5s));
  // The line goes out once the stop has left the driver's locks.
  EXPECT_TRUE(lines.WaitFor(message, 2, 5s));
  EXPECT_EQ(lines.Count(message), 2u);
  motion->LeftWheel(0.1);
  motion->WheelKillPower();
  const std::size_t stopped = sim.PacketCount();
  std::this_thread::sleep_for(600ms);
  EXPECT_EQ(sim.PacketCount(), stopped);
  EXPECT_EQ(lines.Count(message), 2u);
}

// A Move that leaves both wheels at zero is a stop in itself: nothing is left
// for the watchdog to stop after it, whatever came before.
TEST_F(Link, TheWatchdogLeavesWheelsThatAMoveStood) {
  Lines lines;
  motion->SetMessageSink(&Lines::Sink, &lines);
  motion->SetCommandTimeout(0.2);
  const std::string message = "RCMotion: no wheel command for 0.2 s; stopping the wheels.\n";
  const struct {
    const char* name;
    double v, w;
  } standing[] = {
      {"zero", 0.0, 0.0},
      {"below one count on the wire", 1e-9, -1e-9},
      {"not a number", std::nan(""), 0.0},
  };
  for (const auto& c : standing) {
    SCOPED_TRACE(c.name);
    motion->Move(0.2, 0.5);
    motion->Move(c.v, c.w);
    const std::size_t after = sim.PacketCount();
    std::this_thread::sleep_for(600ms);
    EXPECT_EQ(sim.PacketCount(), after) << "the watchdog stopped wheels that stood";
    EXPECT_EQ(sim.ActiveVelocity(0), 0);
    EXPECT_EQ(sim.ActiveVelocity(1), 0);
  }
  EXPECT_EQ(lines.Count(message), 0u);
  // Still on guard: the next drive is stopped after the time-out.
  motion->Move(0.2, 0);
  EXPECT_TRUE(lines.WaitFor(message, 1, 5s));
}

TEST(StopOnClose, TheDestructorAndARebindStopTheWheelsOnlyWhenAsked) {
  RcmSim::SimulatedRcm sim;
  {
    RCMotion motion;
    ASSERT_TRUE(motion.RCMInit(sim.PortPath().c_str()));
    motion.Move(0.3, 0);
  }
  EXPECT_EQ(sim.PacketCount(), 6u) << "off by default: the destructor sends nothing";
  EXPECT_NE(sim.ActiveVelocity(0), 0);

  sim.ClearPackets();
  {
    RCMotion motion;
    motion.SetStopOnClose(true);
    ASSERT_TRUE(motion.RCMInit(sim.PortPath().c_str()));
    motion.OdometryInit(100);
    motion.Move(0.3, 0);
  }
  // The odometer's queries may fall anywhere, even between the stop's packets;
  // the stop comes after the drive.
  std::vector<Bytes> packets;
  for (const auto& packet : sim.Packets())
    if (packet[3] != 0x1D) packets.push_back(packet);
  ASSERT_EQ(packets.size(), 6u + kStopSequence.size());
  EXPECT_TRUE(SamePackets(kStopSequence, {packets.begin() + 6, packets.end()}));
  EXPECT_EQ(sim.ActiveVelocity(0), 0);
  EXPECT_EQ(sim.ActiveVelocity(1), 0);

  // Moving to another port stops the robot on the old one first.
  RcmSim::SimulatedRcm next;
  sim.ClearPackets();
  RCMotion motion;
  motion.SetStopOnClose(true);
  ASSERT_TRUE(motion.RCMInit(sim.PortPath().c_str()));
  motion.Move(0.3, 0);
  ASSERT_TRUE(motion.RCMInit(next.PortPath().c_str()));
  packets = sim.Packets();
  ASSERT_EQ(packets.size(), 6u + kStopSequence.size());
  EXPECT_TRUE(SamePackets(kStopSequence, {packets.begin() + 6, packets.end()}));
  EXPECT_EQ(next.PacketCount(), 0u);
}

TEST(OdometerLifetime, DestructionEndsASlowOdometerAtOnceAndReleasesThePort) {
  RcmSim::SimulatedRcm sim;
  for (const double rate : {0.001, 20.0}) {
    auto motion = std::make_unique<RCMotion>();
    ASSERT_TRUE(motion->RCMInit(sim.PortPath().c_str()));
    sim.ClearPackets();
    motion->OdometryInit(rate);
    ASSERT_TRUE(sim.WaitForPackets(2, 5s));
    const auto start = Clock::now();
    motion.reset();
    EXPECT_LT(SecondsSince(start), 2.0) << "rate " << rate << ": waited out the pause";
    // A port the destructor did not close would refuse this open.
    RCMotion again;
    testing::internal::CaptureStdout();
    EXPECT_TRUE(again.RCMInit(sim.PortPath().c_str())) << "rate " << rate;
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  }
}

TEST(OdometerLifetime, ThePauseIsInMilliseconds) {
  RcmSim::SimulatedRcm sim;
  RCMotion motion;
  ASSERT_TRUE(motion.RCMInit(sim.PortPath().c_str()));
  // Five passes a second: the first reading and about five more in a second.
  motion.OdometryInit(5);
  std::this_thread::sleep_for(1s);
  const std::size_t queries = sim.PacketCount();
  EXPECT_GE(queries, 6u);
  EXPECT_LE(queries, 20u);
}

TEST(OdometerLifetime, AHungUpLineDoesNotTurnTheOdometerIntoABusyLoop) {
  if (!RcmSim::SimulatedRcm::ClientSeesHangUps()) GTEST_SKIP() << kHangUpsUnseen;
  RcmSim::SimulatedRcm sim;
  // Before the object, so that it outlives the odometer, which prints into it.
  Lines lines;
  RCMotion motion;
  ASSERT_NO_FATAL_FAILURE(StartFastOdometer(motion, sim, lines));
  ASSERT_TRUE(sim.WaitForPackets(4, 5s));
  sim.HangUpAfter(0);
  std::this_thread::sleep_for(1s);
  const std::size_t failures = lines.Count("failure on read!\n");
  // A pass fails both queries, then waits 100 ms: about 20 lines in the second.
  EXPECT_GE(failures, 2u);
  EXPECT_LE(failures, 40u);
}

TEST(OdometerLifetime, RebindingAndRestartingFromManyThreadsIsSafe) {
  RcmSim::SimulatedRcm first;
  RcmSim::SimulatedRcm second;
  // Before the object, so that it outlives the odometer, which prints into it.
  Lines lines;
  RCMotion motion;
  ASSERT_NO_FATAL_FAILURE(StartFastOdometer(motion, first, lines));
  std::vector<std::thread> threads;
  threads.emplace_back([&] {
    for (int i = 0; i < 20; ++i) {
      const auto& sim = i % 2 == 0 ? second : first;
      EXPECT_TRUE(motion.RCMInit(sim.PortPath().c_str())) << i;
    }
  });
  // Binds that fail at the same time take turns with those, and leave the
  // object bound where it was.
  threads.emplace_back([&] {
    for (int i = 0; i < 20; ++i) EXPECT_FALSE(motion.RCMInit("/nonexistent/tty"));
  });
  for (int t = 0; t < 3; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 20; ++i) {
        motion.OdometryInit(2000);
        double x = 0;
        double y = 0;
        double theta = 0;
        motion.Position(x, y, theta);
        motion.SetOdometry(0, 0, 0);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  // Bound to the first again, with one odometer reading it.
  const std::size_t seen = first.PacketCount();
  EXPECT_TRUE(first.WaitForPackets(seen + 4, 5s));
  EXPECT_EQ(lines.Count("failure on read!\n"), 0u);
  EXPECT_TRUE(first.Faults().empty());
  EXPECT_TRUE(second.Faults().empty());
}

TEST(LinkOutput, LibraryLinesNeverTearTheCallersLines) {
  RcmSim::SimulatedRcm sim;
  RCMotion motion;
  ASSERT_TRUE(motion.RCMInit(sim.PortPath().c_str()));
  testing::internal::CaptureStdout();
  motion.debugging(true);
  motion.OdometryInit(2000);
  // The caller writes its own lines while the odometer's trace runs: a burst,
  // then it awaits the odometer's next packet, so that on a machine with few
  // cores (or under valgrind, which runs one thread at a time) a busy caller
  // never starves the odometer of the time its hundred packets need.
  bool progressed = true;
  for (std::size_t seen = sim.PacketCount(); progressed && seen < 100; seen = sim.PacketCount()) {
    for (int i = 0; i < 20; ++i) std::fputs("caller line\n", stdout);
    std::fflush(stdout);
    progressed = sim.WaitForPackets(seen + 1, 60s);
  }
  motion.debugging(false);
  motion.OdometryInit(1);
  std::fflush(stdout);
  const std::string out = testing::internal::GetCapturedStdout();
  std::size_t traced = 0;
  std::size_t start = 0;
  while (start < out.size()) {
    const std::size_t end = out.find('\n', start);
    ASSERT_NE(end, std::string::npos);
    const std::string line = out.substr(start, end - start);
    const bool trace =
        line.rfind("Command: size= 4, cmd=", 0) == 0 || line.rfind("Reply:   Status= ", 0) == 0;
    traced += trace ? 1 : 0;
    ASSERT_TRUE(trace || line == "caller line") << "torn line: " << line;
    start = end + 1;
  }
  EXPECT_TRUE(progressed) << "the odometer stopped sending";
  EXPECT_GE(traced, 100u);
}

}  // namespace

namespace {

// A sink that drives another robot once, from a line of its own robot's.
struct CrossSink {
  RCMotion* other = nullptr;
  std::atomic<int> calls{0};
  static void Sink(const char*, void* self) {
    auto* sink = static_cast<CrossSink*>(self);
    if (sink->calls.fetch_add(1) == 0) sink->other->WheelUpdate();
  }
};

}  // namespace

TEST(LinkLocks, TwoSinksThatDriveEachOthersRobotDoNotDeadlock) {
  RcmSim::SimulatedRcm silentA;
  RcmSim::SimulatedRcm silentB;
  silentA.HoldReplies(true);
  silentB.HoldReplies(true);
  RCMotion a;
  RCMotion b;
  ASSERT_TRUE(a.RCMInit(silentA.PortPath().c_str()));
  ASSERT_TRUE(b.RCMInit(silentB.PortPath().c_str()));
  a.SetReplyTimeout(50, 1);
  b.SetReplyTimeout(50, 1);
  CrossSink toB{&b};
  CrossSink toA{&a};
  a.SetMessageSink(&CrossSink::Sink, &toB);
  b.SetMessageSink(&CrossSink::Sink, &toA);
  // Each robot's failure line reaches its sink while the other robot's
  // command runs on the other thread: neither may wait for the other's locks.
  std::thread first([&] { a.Move(0.1, 0); });
  std::thread second([&] { b.Move(0.1, 0); });
  const auto deadline = Clock::now() + 20s;
  while ((toA.calls.load() == 0 || toB.calls.load() == 0) && Clock::now() < deadline)
    std::this_thread::sleep_for(5ms);
  if (toA.calls.load() == 0 || toB.calls.load() == 0) {
    std::fprintf(stderr, "two sinks driving each other's robot deadlocked\n");
    std::_Exit(1);
  }
  first.join();
  second.join();
  a.SetMessageSink(nullptr, nullptr);
  b.SetMessageSink(nullptr, nullptr);
  silentA.HoldReplies(false);
  silentB.HoldReplies(false);
}

TEST(LinkLocks, TwoRobotsOnSilentLinesTakeTurnsAtTheProcesssLock) {
  constexpr std::uint32_t kLimitMs = 20;
  RcmSim::SimulatedRcm silent[2];
  RCMotion robots[2];
  for (int i = 0; i < 2; ++i) {
    silent[i].HoldReplies(true);
    ASSERT_TRUE(robots[i].RCMInit(silent[i].PortPath().c_str()));
    robots[i].SetReplyTimeout(kLimitMs);
    robots[i].SetMessageSink([](const char*, void*) {}, nullptr);
  }
  std::atomic<bool> done{false};
  double longest[2] = {0, 0};
  std::vector<std::thread> callers;
  for (int i = 0; i < 2; ++i) {
    callers.emplace_back([&, i] {
      while (!done.load()) {
        const auto start = Clock::now();
        EncoderCount right = 0;
        EncoderCount left = 0;
        robots[i].EncoderPosition(right, left);
        longest[i] = std::max(longest[i], SecondsSince(start));
      }
    });
  }
  std::this_thread::sleep_for(1500ms);
  done = true;
  for (auto& caller : callers) caller.join();
  // A call is two exchanges of at most twice its limit and a quiet wait; it
  // waits for the other robot's exchange at most once for each of its own.
  // An unfair lock let one robot's call wait for seconds.
  for (int i = 0; i < 2; ++i) EXPECT_LT(longest[i], 0.5) << "robot " << i;
  for (auto& sim : silent) sim.HoldReplies(false);
}

TEST(LinkLocks, TheWatchdogsStopWaitsLessOnceAReplyWasMissed) {
  RcmSim::SimulatedRcm sim;
  // Before the object, whose watchdog prints into it.
  Lines lines;
  RCMotion motion;
  ASSERT_TRUE(motion.RCMInit(sim.PortPath().c_str()));
  motion.SetReplyTimeout(100, 1);
  motion.SetMessageSink(&Lines::Sink, &lines);
  motion.Move(0.2, 0);
  const std::size_t before = sim.PacketCount();
  sim.HoldReplies(true);
  motion.SetCommandTimeout(0.2);
  // The stop goes out in full on the silent line; after its first miss the
  // other seven packets wait 1 ms each, not 100.
  ASSERT_TRUE(sim.WaitForPackets(before + kStopSequence.size(), 10s));
  EXPECT_TRUE(
      lines.WaitFor("RCMotion: no wheel command for 0.2 s; stopping the wheels.\n", 1, 10s));
  const auto timings = sim.Timings();
  const double spread =
      std::chrono::duration<double>(timings.back().firstByte - timings[before].firstByte).count();
  EXPECT_LT(spread, 0.4) << "the stop's packets waited the whole time-out each";
  EXPECT_TRUE(SamePackets(kStopSequence, Since(sim, before)));
  motion.SetCommandTimeout(0);
  // Returns once the watchdog's last failure line is delivered.
  motion.SetMessageSink(nullptr, nullptr);
  sim.HoldReplies(false);
}
