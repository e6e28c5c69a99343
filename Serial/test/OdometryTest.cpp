// The odometer against the simulated robot's true path, on a clock that the
// test moves, so each pass sees a known motion.
#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cmath>
#include <condition_variable>
#include <functional>
#include <limits>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "TestSupport/SimulatedRobot.h"
#include "TestSupport/WireFacts.h"

using namespace std::chrono_literals;

namespace {

using WireFacts::kMetresPerCount;
using WireFacts::kTrack;

struct PoseOf {
  double x;
  double y;
  double theta;
};

// The odometer reads the two encoders in two exchanges; a change between them
// would be seen half before and half after. So the tests hold the odometer at
// the second query of a pass (its reply already made) while they change the
// robot, and let it go on pass by pass.
class Odometer : public SimulatedRobot {
 protected:
  void TearDown() override {
    sim.HoldReplies(false);
    SimulatedRobot::TearDown();
  }

  void StartOdometer(double rate) {
    sim.HoldReplies(true);
    motion->OdometryInit(rate);
    ASSERT_TRUE(sim.WaitForPackets(1, 10s)) << "the odometer does not query";
    sim.ReleaseHeldReplies(1);
    ASSERT_TRUE(sim.WaitForPackets(2, 10s));
  }

  // Lets the held pass finish and holds the next one at its second query.
  void NextPass() {
    const std::size_t seen = sim.PacketCount();
    sim.ReleaseHeldReplies(1);
    ASSERT_TRUE(sim.WaitForPackets(seen + 1, 10s));
    sim.ReleaseHeldReplies(1);
    ASSERT_TRUE(sim.WaitForPackets(seen + 2, 10s));
  }

  // After a change: one pass reads it, the next one begins after it was added up.
  void AwaitPass() {
    NextPass();
    NextPass();
  }

  // Drives at the given wheel speeds (m/s) for `seconds`, in steps of `step`.
  void Drive(double right, double left, double seconds, std::chrono::microseconds step) {
    constexpr double K = RcmSim::SimulatedRcm::kVelocityScale;
    sim.SetActiveVelocity(0, static_cast<std::int32_t>(K * right));
    sim.SetActiveVelocity(1, static_cast<std::int32_t>(-K * left));
    const auto steps =
        static_cast<long>(std::llround(seconds * 1e6 / static_cast<double>(step.count())));
    for (long i = 0; i < steps; ++i) {
      sim.AdvanceClock(step);
      NextPass();
    }
    sim.SetActiveVelocity(0, 0);
    sim.SetActiveVelocity(1, 0);
    AwaitPass();
  }

  PoseOf Pose() {
    PoseOf p{};
    motion->Position(p.x, p.y, p.theta);
    return p;
  }

  void ExpectNearTruth(double metres, double radians) {
    const RcmSim::Pose truth = sim.TruePose();
    const PoseOf p = Pose();
    EXPECT_NEAR(p.x, truth.x, metres);
    EXPECT_NEAR(p.y, truth.y, metres);
    EXPECT_NEAR(p.theta, truth.theta, radians);
  }
};

TEST_F(Odometer, StraightCountsMoveAlongTheHeading) {
  StartOdometer(1000);
  const std::int32_t n = 100000;
  sim.SetEncoderPosition(0, n);
  sim.SetEncoderPosition(1, -n);
  AwaitPass();
  const PoseOf p = Pose();
  EXPECT_DOUBLE_EQ(p.x, n * kMetresPerCount);
  EXPECT_EQ(p.y, 0.0);
  EXPECT_EQ(p.theta, 0.0);

  // From a heading of 90 degrees the same counts go along y.
  motion->SetOdometry(0, 0, M_PI / 2);
  sim.SetEncoderPosition(0, 2 * n);
  sim.SetEncoderPosition(1, -2 * n);
  AwaitPass();
  const PoseOf q = Pose();
  EXPECT_NEAR(q.x, 0.0, 1e-15);
  EXPECT_DOUBLE_EQ(q.y, n * kMetresPerCount);
  EXPECT_DOUBLE_EQ(q.theta, M_PI / 2);
}

TEST_F(Odometer, CountsInTheSameControllerDirectionTurnInPlace) {
  StartOdometer(1000);
  const std::int32_t n = 20000;
  sim.SetEncoderPosition(0, n);
  sim.SetEncoderPosition(1, n);
  AwaitPass();
  const PoseOf p = Pose();
  EXPECT_EQ(p.x, 0.0);
  EXPECT_EQ(p.y, 0.0);
  EXPECT_DOUBLE_EQ(p.theta, 2 * n * kMetresPerCount / kTrack);
}

TEST_F(Odometer, EncodersWrappingAround32BitsAreSmallSteps) {
  sim.SetEncoderPosition(0, INT32_MAX);
  sim.SetEncoderPosition(1, INT32_MIN);
  StartOdometer(1000);
  sim.SetEncoderPosition(0, INT32_MIN);
  sim.SetEncoderPosition(1, INT32_MAX);
  AwaitPass();
  const PoseOf p = Pose();
  EXPECT_DOUBLE_EQ(p.x, kMetresPerCount);  // one count forward on each wheel
  EXPECT_EQ(p.theta, 0.0);

  // Driving across the wrap follows the true path.
  sim.SetEncoderPosition(0, INT32_MAX - 50000);
  sim.SetEncoderPosition(1, INT32_MIN + 50000);
  AwaitPass();
  motion->SetOdometry(0, 0, 0);
  sim.SetTruePose({});
  Drive(0.5, 0.5, 1.0, 50ms);
  ExpectNearTruth(2 * kMetresPerCount, 1e-9);
  EXPECT_GT(Pose().x, 0.49);
}

TEST_F(Odometer, FollowsStraightRunsTurnsAndACircle) {
  StartOdometer(1000);
  Drive(0.4, 0.4, 1.0, 50ms);
  ExpectNearTruth(2 * kMetresPerCount, 1e-9);

  // A quarter turn on the spot.
  Drive(0.5, -0.5, M_PI / 2 * kTrack / 2 / 0.5, 10ms);
  ExpectNearTruth(1e-5, 1e-4);
  EXPECT_NEAR(Pose().theta, M_PI / 2, 0.01);

  // A full circle of radius 0.5 m brings the robot back where it started.
  const RcmSim::Pose start = sim.TruePose();
  const double w = 0.6;
  Drive(w * (0.5 + kTrack / 2), w * (0.5 - kTrack / 2), 2 * M_PI / w, 20ms);
  ExpectNearTruth(1e-3, 1e-3);
  const RcmSim::Pose end = sim.TruePose();
  EXPECT_NEAR(end.x, start.x, 0.01);
  EXPECT_NEAR(end.y, start.y, 0.01);
}

TEST_F(Odometer, PoseCanBeSetAndIsResetByANewStart) {
  StartOdometer(1000);
  motion->SetOdometry(1.5, -2.0, 3.0);
  AwaitPass();
  sim.HoldReplies(false);
  PoseOf p = Pose();
  EXPECT_EQ(p.x, 1.5);
  EXPECT_EQ(p.y, -2.0);
  EXPECT_EQ(p.theta, 3.0);

  motion->OdometryInit(500);
  p = Pose();
  EXPECT_EQ(p.x, 0.0);
  EXPECT_EQ(p.y, 0.0);
  EXPECT_EQ(p.theta, 0.0);
}

TEST_F(Odometer, ItsQueriesAreTracedWithTheObjectsFlag) {
  motion->debugging(true);
  testing::internal::CaptureStdout();
  StartOdometer(1000);
  NextPass();
  motion->debugging(false);
  const std::string trace = testing::internal::GetCapturedStdout();
  EXPECT_NE(trace.find("Command: size= 4, cmd=00 e3 00 1d\n"
                       "Reply:   Status= 00, Check= 00, Data= 00 00 00 00\n"
                       "Command: size= 4, cmd=01 e2 00 1d\n"
                       "Reply:   Status= 00, Check= 00, Data= 00 00 00 00\n"),
            std::string::npos)
      << trace;
}

TEST_F(Odometer, FailedReadsDoNotMoveThePose) {
  if (!RcmSim::SimulatedRcm::ClientSeesHangUps()) GTEST_SKIP() << kHangUpsUnseen;
  // Far from zero, so a reply read as zeros would be a jump of a kilometre.
  sim.SetEncoderPosition(0, 200000000);
  sim.SetEncoderPosition(1, -200000000);
  motion->OdometryInit(200);
  ASSERT_TRUE(sim.WaitForPackets(2, 10s));
  sim.HangUpAfter(2);
  testing::internal::CaptureStdout();
  // Time is the subject here: let the odometer make a number of failing passes.
  std::this_thread::sleep_for(100ms);
  const PoseOf p = Pose();
  const std::string said = testing::internal::GetCapturedStdout();
  EXPECT_EQ(p.x, 0.0);
  EXPECT_EQ(p.y, 0.0);
  EXPECT_EQ(p.theta, 0.0);
  EXPECT_NE(said.find("failure on read!\nfailure on read!\n"), std::string::npos) << said;
}

TEST_F(Odometer, StopsWithinOnePassWhenTheObjectIsDestroyed) {
  // Half a second between passes: destruction must not wait for many of them.
  motion->OdometryInit(2);
  ASSERT_TRUE(sim.WaitForPackets(2, 10s));
  const auto begin = std::chrono::steady_clock::now();
  motion.reset();
  const auto took = std::chrono::steady_clock::now() - begin;
  EXPECT_LT(took, 3s);
  const std::size_t after = sim.PacketCount();
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(sim.PacketCount(), after) << "queries after the odometer was stopped";
}

TEST_F(Odometer, CallersMayDriveAndMeasureWhileItRuns) {
  motion->OdometryInit(1500);  // a period of 0: it queries back to back
  std::vector<std::thread> callers;
  for (int t = 0; t < 3; ++t) {
    callers.emplace_back([this, t] {
      for (int i = 0; i < 60; ++i) {
        double v = 0;
        double w = 0;
        motion->Move(0.1 * t, 0.05 * i);
        motion->Velocity(v, w);
      }
    });
  }
  for (auto& c : callers) c.join();
  EXPECT_TRUE(sim.Faults().empty());
  double x = 0;
  double y = 0;
  double theta = 0;
  motion->Position(x, y, theta);
  EXPECT_TRUE(std::isfinite(x) && std::isfinite(y) && std::isfinite(theta));
}

TEST_F(Odometer, EachAnsweredPassIsOneSampleAndAStalledOneGivesNone) {
  RovikSerialWrapper::OdometrySample sample;
  EXPECT_FALSE(motion->LatestOdometry(sample)) << "a sample before any odometer";
  StartOdometer(1000);
  // The first pass is held at its second query: not answered yet.
  EXPECT_FALSE(motion->LatestOdometry(sample));
  EXPECT_FALSE(motion->WaitOdometry(0, 100, sample));
  const std::int32_t n = 50000;
  for (std::uint64_t pass = 1; pass <= 3; ++pass) {
    sim.SetEncoderPosition(0, static_cast<std::int32_t>(pass) * n);
    sim.SetEncoderPosition(1, -static_cast<std::int32_t>(pass) * n);
    NextPass();
    ASSERT_TRUE(motion->WaitOdometry(pass - 1, 10000, sample)) << pass;
    EXPECT_EQ(sample.sequence, pass);
    EXPECT_EQ(sample.pass.exchanges, 2u);
    EXPECT_EQ(sample.pass.failures, 0u);
    const PoseOf p = Pose();
    EXPECT_EQ(sample.x, p.x) << "the sample's pose is the odometer's";
    EXPECT_EQ(sample.theta, p.theta);
    // The first pass only reads; each later one moved the robot n counts forward.
    if (pass == 1) {
      EXPECT_EQ(sample.v, 0.0);
    } else {
      EXPECT_GT(sample.v, 0.0);
    }
    EXPECT_EQ(sample.w, 0.0);
  }
  // The next pass stays held: no new sample, and the latest stays.
  EXPECT_FALSE(motion->WaitOdometry(3, 200, sample));
  ASSERT_TRUE(motion->LatestOdometry(sample));
  EXPECT_EQ(sample.sequence, 3u);
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const auto stampAge =
      std::chrono::duration_cast<std::chrono::microseconds>(now).count() - sample.stampMicros;
  EXPECT_GE(stampAge, 0);
  EXPECT_LT(stampAge, 60 * 1000 * 1000) << "the stamp is not the system clock";

  // A new start counts from 1 again.
  sim.HoldReplies(false);
  motion->OdometryInit(1000);
  ASSERT_TRUE(motion->WaitOdometry(0, 10000, sample));
  EXPECT_EQ(sample.sequence, 1u);
}

// Every pass reaches the observer as it ends, answered or failed, and none
// once it is taken away.
TEST_F(Odometer, TheObserverHearsEveryPassAndNoneOnceItIsGone) {
  struct Heard {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::pair<bool, RovikSerialWrapper::OdometrySample>> passes;
    bool Await(const std::function<bool()>& done) {
      std::unique_lock<std::mutex> hold(lock);
      return changed.wait_for(hold, 10s, done);
    }
  } heard;
  const auto observe = [](bool answered, const RovikSerialWrapper::OdometrySample& sample,
                          void* context) {
    auto& into = *static_cast<Heard*>(context);
    {
      std::lock_guard<std::mutex> hold(into.lock);
      into.passes.emplace_back(answered, sample);
    }
    into.changed.notify_all();
  };
  motion->SetOdometryObserver(observe, &heard);
  motion->OdometryInit(100);
  ASSERT_TRUE(heard.Await([&] { return heard.passes.size() >= 3; }));
  RovikSerialWrapper::OdometrySample latest;
  ASSERT_TRUE(motion->LatestOdometry(latest));
  {
    std::lock_guard<std::mutex> hold(heard.lock);
    for (std::size_t i = 0; i < 3; ++i) {
      EXPECT_TRUE(heard.passes[i].first);
      EXPECT_EQ(heard.passes[i].second.sequence, i + 1) << "in order, each once";
      EXPECT_EQ(heard.passes[i].second.pass.exchanges, 2u);
    }
    EXPECT_LE(latest.sequence, heard.passes.back().second.sequence)
        << "a sample is observed once it can be waited for";
  }

  motion->SetReplyTimeout(50);
  sim.HoldReplies(true);
  ASSERT_TRUE(heard.Await([&] { return !heard.passes.back().first; }));
  {
    std::lock_guard<std::mutex> hold(heard.lock);
    const RovikSerialWrapper::OdometrySample& failed = heard.passes.back().second;
    EXPECT_GT(failed.pass.timeouts, 0u);
    EXPECT_EQ(failed.sequence, 0u) << "a failed pass has no reading";
    EXPECT_GT(failed.stampMicros, 0);
  }

  motion->SetOdometryObserver(nullptr, nullptr);
  std::size_t count = 0;
  {
    std::lock_guard<std::mutex> hold(heard.lock);
    count = heard.passes.size();
  }
  std::this_thread::sleep_for(300ms);
  std::lock_guard<std::mutex> hold(heard.lock);
  EXPECT_EQ(heard.passes.size(), count) << "a pass observed after the observer went";
}

// On the simulator's own clock: the wheels turn at set speeds while the
// odometer reads them at 50 Hz.
TEST(OdometerSpeed, StraightAndTurnInPlaceGiveTheirSpeeds) {
  struct Case {
    const char* name;
    double right;  // m/s forward
    double left;
    double v;
    double w;
  };
  const Case cases[] = {
      {"straight", 0.2, 0.2, 0.2, 0.0},
      {"turn in place", 0.2, -0.2, 0.0, 0.4 / kTrack},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RcmSim::SimulatedRcm sim;
    RovikSerialWrapper::RCMotion motion;
    ASSERT_TRUE(motion.RCMInit(sim.PortPath().c_str()));
    // The left motor is mirrored: forward is negative on its axis.
    sim.SetActiveVelocity(0, static_cast<std::int32_t>(c.right * WireFacts::kVelocityScale));
    sim.SetActiveVelocity(1, static_cast<std::int32_t>(-c.left * WireFacts::kVelocityScale));
    motion.OdometryInit(50);
    RovikSerialWrapper::OdometrySample first;
    ASSERT_TRUE(motion.WaitOdometry(0, 10000, first));
    RovikSerialWrapper::OdometrySample sample = first;
    // Each pass's speed is its own travel over its own time; over many passes
    // the travel telescopes, so their weighted mean is the set speed.
    double travel = 0;
    double turn = 0;
    double seconds = 0;
    while (sample.sequence < first.sequence + 25) {
      const std::int64_t before = sample.stampMicros;
      ASSERT_TRUE(motion.WaitOdometry(sample.sequence, 10000, sample));
      const double dt = static_cast<double>(sample.stampMicros - before) / 1e6;
      travel += sample.v * dt;
      turn += sample.w * dt;
      seconds += dt;
    }
    EXPECT_NEAR(travel / seconds, c.v, 0.02);
    EXPECT_NEAR(turn / seconds, c.w, 0.1);
  }
}

TEST(OdometerWithoutStart, PoseReadsAsOriginAndSettingItHasNoEffect) {
  RovikSerialWrapper::RCMotion motion;
  motion.SetOdometry(1, 2, 3);
  double x = -1;
  double y = -1;
  double theta = -1;
  motion.Position(x, y, theta);
  EXPECT_EQ(x, 0.0);
  EXPECT_EQ(y, 0.0);
  EXPECT_EQ(theta, 0.0);
}

TEST(OdometerRate, BadRatesAreRefusedAndLeaveTheOdometerAsItWas) {
  RcmSim::SimulatedRcm sim;
  RovikSerialWrapper::RCMotion motion;
  ASSERT_TRUE(motion.RCMInit(sim.PortPath().c_str()));
  const char* refusal =
      "OdometryInit: rate must be a positive number of updates per second with a period that "
      "fits in 32 bits; odometer left as it was.\n";
  const double inf = std::numeric_limits<double>::infinity();
  for (double rate : {0.0, -5.0, std::nan(""), -inf, 1e-9}) {
    testing::internal::CaptureStdout();
    motion.OdometryInit(rate);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), refusal) << rate;
  }
  EXPECT_EQ(sim.PacketCount(), 0u) << "a refused rate started an odometer";

  motion.OdometryInit(1000);
  ASSERT_TRUE(sim.WaitForPackets(2, 10s));
  motion.SetOdometry(4, 5, 6);
  testing::internal::CaptureStdout();
  motion.OdometryInit(0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), refusal);
  double x = 0;
  double y = 0;
  double theta = 0;
  motion.Position(x, y, theta);
  EXPECT_EQ(x, 4.0);
  const std::size_t seen = sim.PacketCount();
  EXPECT_TRUE(sim.WaitForPackets(seen + 2, 10s)) << "the running odometer was stopped";
}

}  // namespace
