// The core against a simulated controller in this process: what the front
// ends rely on, without a network.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "RcmSim/SimulatedRcm.h"
#include "Replug.h"
#include "RobotCore.h"
#include "TestSupport/HoldingProcess.h"
#include "TestSupport/TemporaryDirectory.h"

namespace Rovikd {
namespace {

using namespace std::chrono_literals;
using RcmSim::SimulatedRcm;
using ReplugTest::Described;
using ReplugTest::DrivesOn;
using ReplugTest::kInitReset;
using ReplugTest::kStopPackets;
using ReplugTest::PortLink;

// Wide, for a loaded two-core machine; a passing test takes far less.
constexpr auto kPatience = 20s;

// The cast drops the fraction. The tests compare this integer with the simulator's for equality,
// so it has to be converted the same way as the velocity that is sent.
std::int32_t WireVelocity(double metresPerSecond) {
  return static_cast<std::int32_t>(SimulatedRcm::kVelocityScale * metresPerSecond);
}

// Polls a condition that has no event to wait on (the simulator's state).
bool Eventually(const std::function<bool()>& condition, std::chrono::seconds timeout = kPatience) {
  // A steady clock, so a change of the system time can neither cut the wait short nor stretch it.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // The condition is tested before the deadline on every pass, so it is tried at least once, and
  // once more after the last sleep.
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// Zero velocity is not enough: the power of both axes must be 0 as well, as a full stop leaves it.
bool Stopped(const SimulatedRcm& sim) {
  return sim.ActiveVelocity(0) == 0 && sim.ActiveVelocity(1) == 0 && sim.Power(0) == 0 &&
         sim.Power(1) == 0;
}

// Each reading a subscription hands over, with when it came.
class Readings {
 public:
  using Clock = std::chrono::steady_clock;
  struct Reading {
    Clock::time_point came;
    OdometrySample sample;
  };

  // The callback captures this object and uses its lock, condition and list. Those are declared
  // before the subscription and so are already constructed when the first reading comes in.
  explicit Readings(RobotCore& core)
      : subscription(core.Subscribe([this](const OdometrySample& sample) {
          {
            std::lock_guard<std::mutex> hold(lock);
            taken.push_back({Clock::now(), sample});
          }
          // Notified after the lock is released, so a woken waiter does not run straight into a
          // lock that is still held.
          grew.notify_all();
        })) {}

  // The first reading after sequence `after`, if one comes in time.
  std::optional<Reading> After(std::uint64_t after, std::chrono::seconds timeout = kPatience) {
    std::unique_lock<std::mutex> hold(lock);
    std::optional<Reading> found;
    // The predicate is tested before any waiting, so a reading that is already in the list is
    // returned at once. The search starts at the oldest entry, which makes the result the first
    // one past `after` and not the newest. With `after` 0, any reading numbered from 1 up will do.
    grew.wait_for(hold, timeout, [&] {
      for (const Reading& reading : taken) {
        if (reading.sample.sequence > after) {
          found = reading;
          return true;
        }
      }
      return false;
    });
    // Still empty if the time ran out, which the tests of a silent robot expect.
    return found;
  }
  std::vector<Reading> All() {
    // Returns a copy made under the lock, so the caller can walk through it while readings go on
    // arriving.
    std::lock_guard<std::mutex> hold(lock);
    return taken;
  }

  std::mutex lock;
  std::condition_variable grew;
  std::vector<Reading> taken;
  RobotCore::Subscription subscription;  // last: it goes first, before what its callback uses
};

// Each test gets its own simulator, log and core. The core is declared last and destroyed first,
// so the simulator and the log it uses outlive it. Objects local to a test do not outlive it,
// which is why some tests release the core themselves.
class RobotCoreTest : public ::testing::Test {
 protected:
  // The reply time-out is ample for a simulator that answers, even under
  // valgrind on a loaded machine; a silent one costs it once a call.
  void Start(double commandTimeout = 5.0, const std::string& port = {}) {
    RobotSettings settings;
    settings.name = "r1";
    // By default the simulator's own port; the tests that unplug it pass the path of a link they
    // can move.
    settings.port = port.empty() ? sim.PortPath() : port;
    // A reading about every 20 ms, so a silence of one second in a test stands for some fifty that
    // did not come.
    settings.rate = 50;
    settings.commandTimeout = commandTimeout;
    settings.replyTimeoutMs = 100;
    settings.reopenInterval = 0.1;
    // The new core is built before the old one is released, so a test that starts twice must reset
    // the first core before it calls this again.
    core = std::make_unique<RobotCore>(settings, log);
  }

  bool Logged(const std::string& text) {
    // Waits, because a line may be written by another thread after the call that caused it. It
    // searches everything logged since the test began, so an earlier line with the same text also
    // satisfies it.
    return Eventually([&] { return Count(text) > 0; });
  }

  // Counts lines that contain the text, not occurrences. It does not wait, so take the count only
  // when the line must already be there.
  std::size_t Count(const std::string& text) {
    std::lock_guard<std::mutex> hold(linesLock);
    std::size_t count = 0;
    for (const auto& line : lines) {
      if (line.find(text) != std::string::npos) ++count;
    }
    return count;
  }

  bool HealthSays(LinkLevel level, const std::string& text) {
    return Eventually([&] {
      // The level and the text come from one snapshot, so a match cannot mix the level of one
      // moment with the summary of another.
      const LinkHealth health = core->Health();
      return health.level == level && health.summary.find(text) != std::string::npos;
    });
  }

  std::string AllLines() {
    std::lock_guard<std::mutex> hold(linesLock);
    std::string all;
    for (const auto& line : lines) all += line;
    return all;
  }

  bool Driving(double v) {
    // Only axis 0 is looked at, which is enough for the straight commands it is used with, where
    // the turn rate is 0.
    return Eventually([&] { return sim.ActiveVelocity(0) == WireVelocity(v); });
  }

  SimulatedRcm sim;
  std::mutex linesLock;
  std::vector<std::string> lines;
  // Locked because the core may log from a thread of its own while the test is reading the lines.
  Log log{[this](const std::string& line) {
    std::lock_guard<std::mutex> hold(linesLock);
    lines.push_back(line);
  }};
  std::unique_ptr<RobotCore> core;
};

TEST_F(RobotCoreTest, DrivesAndStopsOnEachWayTheFrontEndsHave) {
  Start();
  const struct {
    const char* name;
    std::function<void(RobotCore&)> stop;
    const char* logged;
  } cases[] = {
      {"Stop", [](RobotCore& c) { c.Stop("asked to"); }, "stopping the wheels: asked to"},
      {"CommanderGone", [](RobotCore& c) { c.CommanderGone("the operator"); },
       "the operator went away; stopping the wheels"},
      {"a NaN", [](RobotCore& c) { c.Drive(NAN, 0.1); }, "not a finite number"},
      {"an infinity", [](RobotCore& c) { c.Drive(0.1, INFINITY); }, "not a finite number"},
  };
  for (const auto& c : cases) {
    // The wheels must be turning first, or a stop that did nothing would pass. All cases share one
    // core, so each pass also shows that it accepts commands again after the previous stop,
    // including a refused NaN.
    core->Drive(0.3, 0.0);
    ASSERT_TRUE(Driving(0.3)) << c.name;
    c.stop(*core);
    EXPECT_TRUE(Eventually([&] { return Stopped(sim); })) << c.name;
    EXPECT_TRUE(Logged(c.logged)) << c.name << "\n" << AllLines();
  }
  EXPECT_TRUE(Logged("rovikd[r1]: first command: v=0.300 m/s, w=0.000 rad/s"));
  EXPECT_TRUE(sim.Faults().empty());
}

TEST_F(RobotCoreTest, WheelsStopWhenCommandsStopComing) {
  Start(0.3);
  // Taken before the command goes out, so the 300 ms below is a true lower bound: the time-out
  // cannot have started any earlier.
  const auto sent = std::chrono::steady_clock::now();
  core->Drive(0.2, 0.0);
  ASSERT_TRUE(Driving(0.2));
  ASSERT_TRUE(Eventually([&] { return Stopped(sim); }));
  EXPECT_GE(std::chrono::steady_clock::now() - sent, 300ms);
  EXPECT_TRUE(Logged("driver: RCMotion: no wheel command for 0.3 s"));
}

TEST_F(RobotCoreTest, OdometryFollowsTheRobot) {
  Start();
  core->Drive(0.25, 0.0);
  ASSERT_TRUE(Driving(0.25));
  // At 0.25 m/s this takes about 0.4 s and gives a distance twenty times the 5 mm tolerance used
  // below.
  ASSERT_TRUE(Eventually([&] { return sim.TruePose().x > 0.1; }));
  core->Stop("measured");
  ASSERT_TRUE(Eventually([&] { return Stopped(sim); }));
  // Once standing, a later reading has caught up with where the robot is.
  const auto standing = core->LatestOdometry();
  ASSERT_TRUE(standing);
  // WaitOdometry returns a reading numbered above the one given. If the reading at the stop is
  // number 10, this waits for 14 or later, which was measured with the wheels at rest.
  const auto settled =
      core->WaitOdometry(standing->sequence + 3, std::chrono::steady_clock::now() + kPatience);
  ASSERT_TRUE(settled);
  EXPECT_NEAR(settled->x, sim.TruePose().x, 0.005);
  EXPECT_NEAR(settled->y, 0.0, 0.005);
  EXPECT_NEAR(settled->v, 0.0, 1e-6);

  const LinkHealth health = core->Health();
  EXPECT_EQ(health.level, LinkLevel::Ok) << health.summary;
  EXPECT_EQ(health.port, sim.PortPath());
  EXPECT_GT(health.statistics.exchanges, 0u);
  // The rate is set to 50. The low bound leaves room for a loaded machine; the high one catches
  // readings that are counted twice.
  EXPECT_GT(health.odometryRate, 10.0);
  EXPECT_LE(health.odometryRate, 51.0);
}

TEST_F(RobotCoreTest, ASetPoseIsWhereTheNextReadingsGoOnFrom) {
  Start();
  // Subscribed before the pose is set, so the list holds readings from both sides of the change.
  Readings readings(*core);
  core->Drive(0.2, 0.0);
  ASSERT_TRUE(Eventually([&] { return sim.TruePose().x > 0.05; }));
  core->Stop("measured");
  ASSERT_TRUE(Eventually([&] { return Stopped(sim); }));
  // Once standing, a few readings on: no travel is left for the next one to count.
  const auto stopped = core->LatestOdometry();
  ASSERT_TRUE(stopped);
  const auto before =
      core->WaitOdometry(stopped->sequence + 3, std::chrono::steady_clock::now() + kPatience);
  ASSERT_TRUE(before);

  core->SetPose({1.0, 2.0, 0.5});
  EXPECT_TRUE(Logged("rovikd[r1]: pose set to x 1.000 m, y 2.000 m, yaw 0.500 rad"));
  // Standing: every reading from the set pose on is the pose itself; none
  // before it comes after it.
  const auto set = readings.After(before->sequence + 3);
  ASSERT_TRUE(set);
  EXPECT_NEAR(set->sample.x, 1.0, 1e-9);
  EXPECT_NEAR(set->sample.y, 2.0, 1e-9);
  EXPECT_NEAR(set->sample.theta, 0.5, 1e-9);
  // Latches at the first reading with x equal to 1.0; any later reading elsewhere is then an
  // error. Old poses in front of it are fine, so x may go 0.06, 0.06, 1.0, 1.0, but not 0.06, 1.0,
  // 0.06.
  bool reachedSet = false;
  for (const auto& reading : readings.All()) {
    const bool atSet = std::abs(reading.sample.x - 1.0) < 1e-9;
    EXPECT_FALSE(reachedSet && !atSet)
        << "an old pose after the set one, at " << reading.sample.sequence;
    reachedSet = reachedSet || atSet;
  }

  // Driving straight on goes along the set heading.
  core->Drive(0.2, 0.0);
  // The pose is set to x 1.0, so this waits for 5 cm of new travel along x, enough to measure a
  // direction.
  ASSERT_TRUE(Eventually([&] {
    const auto now = core->LatestOdometry();
    return now && now->x > 1.05;
  }));
  const auto moved = core->LatestOdometry();
  // The slope of the path from the set pose, which is the tangent of the heading: tan(0.5) is
  // about 0.546.
  EXPECT_NEAR((moved->y - 2.0) / (moved->x - 1.0), std::tan(0.5), 0.02);
}

TEST_F(RobotCoreTest, SilentRobotGivesNoReadingsUntilItAnswersAgain) {
  Start();
  const auto first = core->WaitOdometry(0, std::chrono::steady_clock::now() + kPatience);
  ASSERT_TRUE(first);

  sim.HoldReplies(true);
  // Waits for Error before the last good number is read, so a reading that was still under way
  // cannot be taken for one made during the silence.
  ASSERT_TRUE(Eventually([&] { return core->Health().level == LinkLevel::Error; }));
  EXPECT_TRUE(Logged("link lost: the robot did not answer ("));
  // Every pass from here fails, the odometer's too: none may give a reading.
  const std::uint64_t lastGood = core->LatestOdometry()->sequence;
  EXPECT_FALSE(core->WaitOdometry(lastGood, std::chrono::steady_clock::now() + 1s));

  // Taken before the replies are let through, so the whole recovery counts against the one-second
  // limit.
  const auto answering = std::chrono::steady_clock::now();
  sim.HoldReplies(false);
  const auto back = core->WaitOdometry(lastGood, answering + kPatience);
  ASSERT_TRUE(back);
  EXPECT_LT(std::chrono::steady_clock::now() - answering, 1s) << "back as soon as it answers";
  EXPECT_TRUE(Logged("link back after"));
  const LinkHealth health = core->Health();
  // Warn and not Ok: the link answers again, but the failure is still recent.
  EXPECT_EQ(health.level, LinkLevel::Warn) << health.summary;
  EXPECT_GT(health.statistics.timeouts, 0u);
}

TEST_F(RobotCoreTest, ShutdownStopsTheWheelsAndSaysWhetherTheRobotTookIt) {
  Start();
  core->Drive(0.3, 0.0);
  ASSERT_TRUE(Driving(0.3));
  // Checked without polling on the next line: once Shutdown has returned true, the wheels must
  // already be stopped.
  EXPECT_TRUE(core->Shutdown());
  EXPECT_TRUE(Stopped(sim));
  // Commands after the shutdown go nowhere.
  core->Drive(0.3, 0.0);
  // A second shutdown is allowed and reports success again.
  EXPECT_TRUE(core->Shutdown());
  EXPECT_TRUE(Stopped(sim));
}

TEST_F(RobotCoreTest, ShutdownOnASilentRobotSaysTheStopWasNotTaken) {
  Start();
  // Replies are held only after the start, because initialising the wheels needs answers and would
  // otherwise throw.
  sim.HoldReplies(true);
  EXPECT_FALSE(core->Shutdown());
}

TEST_F(RobotCoreTest, StartFailsWithTheReasonAndWhatToDo) {
  RobotSettings settings;
  settings.port = "/dev/no-such-robot-port";
  try {
    RobotCore refused(settings, log);
    FAIL() << "started on " << settings.port;
  } catch (const StartFailure& failure) {
    EXPECT_NE(std::string(failure.what())
                  .find("cannot open the robot's port "
                        "'/dev/no-such-robot-port': No such file"),
              std::string::npos)
        << failure.what();
    EXPECT_NE(std::string(failure.what()).find("rovikctl check --port"), std::string::npos);
  }

  settings.port = sim.PortPath();
  // Short, because each of the 18 exchanges of WheelInit has to be given up on before the
  // constructor fails.
  settings.replyTimeoutMs = 20;
  sim.HoldReplies(true);
  try {
    RobotCore silent(settings, log);
    FAIL() << "started on a silent robot";
  } catch (const StartFailure& failure) {
    // WheelInit's own exchanges, every one given up on.
    EXPECT_NE(std::string(failure.what())
                  .find("initialising the robot on '" + sim.PortPath() +
                        "' failed: the robot did not answer (18 of 18 exchanges failed)\n  is it "
                        "switched on"),
              std::string::npos)
        << failure.what();
  }
  // The failure says it once; the driver's line for each exchange stays off the log.
  EXPECT_EQ(AllLines().find("failure on read!"), std::string::npos) << AllLines();
  // The replies are still held. Without WheelInit the constructor does not depend on an answer, so
  // a silent robot no longer prevents the start.
  settings.wheelInit = false;
  EXPECT_NO_THROW(RobotCore uninitialised(settings, log));
}

// As rovikctl refuses one: another program would take the robot's replies.
TEST_F(RobotCoreTest, APortAnotherProgramHasOpenIsRefusedUnlessShared) {
  // Lives to the end of the test, so the port is still held when the shared core opens it further
  // down.
  const TestSupport::HoldingProcess holder(sim.PortPath());
  RobotSettings settings;
  settings.port = sim.PortPath();
  settings.replyTimeoutMs = 100;
  try {
    RobotCore refused(settings, log);
    FAIL() << "started on a port that sleep holds";
  } catch (const StartFailure& failure) {
    EXPECT_EQ(std::string(failure.what()),
              "the robot's port '" + sim.PortPath() + "' is open in another program: sleep (PID " +
                  std::to_string(holder.Pid()) +
                  "); close that program first, or give --shared to use the port all the same");
  }
  // The refusal must come before anything is written, as packets would disturb the exchange of the
  // program that holds the port.
  EXPECT_EQ(sim.PacketCount(), 0u) << "the port was used all the same";

  settings.shared = true;
  RobotCore shared(settings, log);
  EXPECT_TRUE(shared.Shutdown());
  EXPECT_GT(sim.PacketCount(), 0u);
}

TEST_F(RobotCoreTest, APortThisUserMayNotOpenSaysHowToGetAccess) {
  // Root passes permission checks, so the open would not fail for the reason tested here.
  if (geteuid() == 0) GTEST_SKIP() << "root opens a file whatever its permissions";
  TestSupport::TemporaryDirectory directory("rovikd-port");
  const std::string locked = (directory.Path() / "locked").string();
  std::ofstream(locked).put('\n');
  // An ordinary file without any permissions is enough: opening it fails before it matters that it
  // is not a serial port.
  std::filesystem::permissions(locked, std::filesystem::perms::none);
  RobotSettings settings;
  settings.port = locked;
  try {
    RobotCore refused(settings, log);
    FAIL() << "started on " << locked;
  } catch (const StartFailure& failure) {
    // The file's owner is this user: no group to join, the mode is at fault.
    const std::string text = failure.what();
    // rfind with position 0 can match only at the very start, so this checks a prefix and leaves
    // the rest of the advice open.
    EXPECT_EQ(text.rfind("cannot open the robot's port '" + locked + "': Permission denied\n  " +
                             locked + ": Permission denied: only its owner ",
                         0),
              0u)
        << text;
    // A port that does not exist gets a pointer to rovikctl check; a port without access must get
    // the advice on permissions instead.
    EXPECT_EQ(text.find("rovikctl check"), std::string::npos) << text;
  }
}

TEST(Compose, PutsAnOdometersPoseIntoTheFrameItStartedIn) {
  // A quarter turn, pi/2 in radians.
  const double quarter = std::acos(0.0);
  // The local position is turned by the origin's heading and then added to the origin; the
  // headings add up. Facing +y at (1, 2), one metre forward turns into (0, 1) and gives (1, 3),
  // while one metre to the left turns into (-1, 0) and gives (0, 2).
  const struct {
    const char* name;
    PlanarPose origin, local, expected;
  } cases[] = {
      {"from the origin", {0, 0, 0}, {1, 2, 0.5}, {1, 2, 0.5}},
      {"standing at the start", {1, 2, 3}, {0, 0, 0}, {1, 2, 3}},
      {"forward, started facing +y", {1, 2, quarter}, {1, 0, 0}, {1, 3, quarter}},
      {"left, started facing +y", {1, 2, quarter}, {0, 1, 0.5}, {0, 2, quarter + 0.5}},
      {"started facing -x, turned back", {0, 0, 2 * quarter}, {2, 1, -2 * quarter}, {-2, -1, 0}},
  };
  for (const auto& c : cases) {
    const PlanarPose pose = Compose(c.origin, c.local);
    EXPECT_NEAR(pose.x, c.expected.x, 1e-12) << c.name;
    EXPECT_NEAR(pose.y, c.expected.y, 1e-12) << c.name;
    EXPECT_NEAR(pose.theta, c.expected.theta, 1e-12) << c.name;
  }
}

TEST_F(RobotCoreTest, SubscribersGetEachReadingOnceInOrderUntilTheirSubscriptionEnds) {
  Start();
  Readings first(*core);
  Readings second(*core);
  // The left side must succeed first: it guarantees that the list is not empty when front() is
  // read. The right side then waits for at least ten readings.
  ASSERT_TRUE(first.After(0) && first.After(first.All().front().sample.sequence + 9));
  // Once Reset returns, the callback must not run again, so the size read on the next line is
  // final.
  first.subscription.Reset();
  const std::size_t taken = first.All().size();
  const std::uint64_t last = first.All().back().sample.sequence;
  // The second subscription goes on for several readings, which gives the ended one time to
  // receive something it should not.
  ASSERT_TRUE(second.After(last + 5));
  EXPECT_EQ(first.All().size(), taken) << "a reading came after the subscription ended";

  const std::vector<Readings::Reading> all = second.All();
  for (std::size_t i = 1; i < all.size(); ++i) {
    // Exactly one more each time: a gap would be a lost reading, an equal number a repeated one.
    EXPECT_EQ(all[i].sample.sequence, all[i - 1].sample.sequence + 1) << i;
  }
  const auto latest = core->LatestOdometry();
  ASSERT_TRUE(latest);
  EXPECT_GE(latest->sequence, all.back().sample.sequence);
}

// A USB adapter pulled out and put back, or a simulator restarted on its
// link: the core keeps running, says why, refuses commands, and takes the port
// back with the robot stopped before anything else.
TEST_F(RobotCoreTest, APortThatGoesAndComesBackIsTakenBackWithTheWheelsStoppedFirst) {
  // The simulator is passed as a reference to its owner, so that a case can destroy it or leave it
  // in place.
  const struct {
    const char* name;
    std::function<void(std::unique_ptr<SimulatedRcm>&, PortLink&)> unplug;
  } cases[] = {
      {"the device vanishes",
       [](std::unique_ptr<SimulatedRcm>& old, PortLink& link) {
         // The link goes first, so a core that tries to reopen the port finds no path at all.
         link.Unplug();
         old.reset();
       }},
      // The link is left dangling, as by a simulator that was killed.
      {"the line hangs up in a reply",
       [](std::unique_ptr<SimulatedRcm>& old, PortLink&) { old->HangUpAfter(3); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PortLink link;
    auto old = std::make_unique<SimulatedRcm>();
    // The link must point at a simulator before the core starts, as the constructor opens the port
    // at once.
    link.Plug(*old);
    Start(5.0, link.Path());
    Readings readings(*core);
    core->Drive(0.3, 0.0);
    // The robot must be away from the origin before the loss. Otherwise a core that restarted its
    // odometry at zero would pass the checks on the pose below.
    ASSERT_TRUE(Eventually([&] {
      const auto reading = core->LatestOdometry();
      return reading && reading->x > 0.05;
    }));

    const std::string gone = "the port " + link.Path() + " is gone";
    // Lines from earlier in the test stay in the log, so the checks below compare with counts
    // taken just before each event.
    const std::size_t lostBefore = Count("port lost: " + gone);
    c.unplug(old, link);
    ASSERT_TRUE(HealthSays(LinkLevel::Error, gone)) << core->Health().summary;
    const auto last = core->LatestOdometry();
    ASSERT_TRUE(last);
    EXPECT_FALSE(readings.After(last->sequence, 1s)) << "a reading while the port was gone";
    const std::size_t refusedBefore = Count("commands refused until the robot is back: " + gone);
    // Four calls are refused, three drives and a stop, but the log may gain only one line for
    // them.
    for (int i = 0; i < 3; ++i) core->Drive(0.2, 0.0);
    core->Stop("asked to");
    EXPECT_EQ(Count("commands refused until the robot is back: " + gone), refusedBefore + 1)
        << AllLines();
    EXPECT_EQ(Count("port lost: " + gone), lostBefore + 1) << AllLines();

    auto fresh = std::make_unique<SimulatedRcm>();
    link.Plug(*fresh);
    // Waits past the last reading before the loss, so numbering has to go on across the reopening
    // and not start again.
    const auto back = readings.After(last->sequence);
    ASSERT_TRUE(back) << AllLines();
    EXPECT_TRUE(Logged("rovikd[r1]: port back after "));
    EXPECT_TRUE(ReplugTest::StoppedFirstThenInitialised(fresh->Packets()));
    EXPECT_FALSE(DrivesOn(fresh->Packets())) << "a command refused while the port was gone";
    // Measured from the first byte that reached the new robot, which leaves out the time the core
    // needed to notice the port.
    EXPECT_LT(back->came - fresh->Timings().at(0).firstByte, 1s) << "odometry back within 1 s";
    // odom goes on from where the robot was, not from a new origin.
    EXPECT_EQ(back->sample.x, last->x);
    EXPECT_EQ(back->sample.theta, last->theta);
    EXPECT_GT(back->sample.x, 0.0);
    // WARN counts from the return, not from the loss more than a second before.
    const std::string warning = core->Health().summary;
    const std::size_t ago = warning.find("an exchange failed ");
    // Needed before the line below, since adding to npos would wrap around. The phrase searched
    // for has 19 characters, so the number of seconds begins at ago + 19, and stod stops reading
    // where the number ends.
    ASSERT_NE(ago, std::string::npos) << warning;
    EXPECT_LT(std::stod(warning.substr(ago + 19)), 1.0) << warning;

    core->Drive(0.2, 0.0);
    EXPECT_TRUE(Eventually([&] { return fresh->ActiveVelocity(0) == WireVelocity(0.2); }));
    EXPECT_TRUE(core->Shutdown());
    // The next case's core takes this one's place: the subscription goes first.
    readings.subscription.Reset();
    // Released here, while the link and the simulators of this pass still exist; the core belongs
    // to the fixture and would outlive them.
    core.reset();
  }
}

TEST_F(RobotCoreTest, APoseSetWhileThePortIsGoneHoldsFromItsReturn) {
  PortLink link;
  auto old = std::make_unique<SimulatedRcm>();
  link.Plug(*old);
  Start(5.0, link.Path());
  Readings readings(*core);
  ASSERT_TRUE(readings.After(0));
  link.Unplug();
  old.reset();
  ASSERT_TRUE(HealthSays(LinkLevel::Error, "is gone")) << core->Health().summary;
  const auto last = core->LatestOdometry();
  ASSERT_TRUE(last);
  // Set while no robot is connected, so the core has to keep the pose and apply it in place of the
  // last one when the port returns.
  core->SetPose({5.0, -1.0, 1.0});

  auto fresh = std::make_unique<SimulatedRcm>();
  link.Plug(*fresh);
  const auto back = readings.After(last->sequence);
  ASSERT_TRUE(back) << AllLines();
  EXPECT_NEAR(back->sample.x, 5.0, 1e-9);
  EXPECT_NEAR(back->sample.y, -1.0, 1e-9);
  EXPECT_NEAR(back->sample.theta, 1.0, 1e-9);
  EXPECT_TRUE(core->Shutdown());
  readings.subscription.Reset();
  core.reset();
}

// The port opens again, but the robot behind it does not answer yet: the
// silent case, served again as soon as it answers, stopped first.
TEST_F(RobotCoreTest, AReopenedPortWhoseRobotIsSilentIsServedOnceItAnswers) {
  PortLink link;
  auto old = std::make_unique<SimulatedRcm>();
  link.Plug(*old);
  Start(5.0, link.Path());
  Readings readings(*core);
  ASSERT_TRUE(readings.After(0));
  link.Unplug();
  old.reset();
  ASSERT_TRUE(Logged("port lost: the port " + link.Path() + " is gone"));

  SimulatedRcm fresh;
  // Held before the link is moved, so the stop sent on reopening goes unanswered.
  fresh.HoldReplies(true);
  link.Plug(fresh);
  EXPECT_TRUE(Logged("but the robot does not answer; it is stopped and served once it does"));
  EXPECT_TRUE(HealthSays(LinkLevel::Error, "the robot does not answer"));
  const auto last = core->LatestOdometry();
  ASSERT_TRUE(last);
  EXPECT_FALSE(readings.After(last->sequence, 1s));
  core->Drive(0.2, 0.0);
  EXPECT_TRUE(
      Logged("commands refused until the robot is back: the port is back, but the robot "
             "has not answered its stop yet"));

  // Drops the attempts made so far. More may arrive before the replies are let through, so the
  // packets can still begin with stops that were never answered.
  fresh.ClearPackets();
  const auto answering = std::chrono::steady_clock::now();
  fresh.HoldReplies(false);
  const auto back = readings.After(last->sequence);
  ASSERT_TRUE(back) << AllLines();
  EXPECT_LT(back->came - answering, 1s) << "back as soon as it answers";
  EXPECT_TRUE(Logged("the robot answers again"));
  const auto packets = ReplugTest::Commands(fresh.Packets());
  std::size_t init = 0;
  while (init < packets.size() && packets[init].at(3) != kInitReset) ++init;
  // Guards the subtraction below, which is unsigned and would wrap around. The eight packets
  // directly before WheelInit must be the stop, whatever unanswered attempts precede them.
  ASSERT_GE(init, kStopPackets.size()) << "no stop before WheelInit";
  EXPECT_EQ(Described(packets, init - kStopPackets.size(), kStopPackets.size()), kStopPackets);
  EXPECT_FALSE(DrivesOn(packets));
  core->Drive(0.2, 0.0);
  EXPECT_TRUE(Eventually([&] { return fresh.ActiveVelocity(0) == WireVelocity(0.2); }));
}

// As at start: another program reading the line would take the robot's replies.
TEST_F(RobotCoreTest, APortThatComesBackHeldByAnotherProgramIsNotTakenUntilItIsFree) {
  PortLink link;
  auto old = std::make_unique<SimulatedRcm>();
  link.Plug(*old);
  Start(5.0, link.Path());
  Readings readings(*core);
  ASSERT_TRUE(readings.After(0));
  link.Unplug();
  old.reset();
  ASSERT_TRUE(Logged("port lost"));

  SimulatedRcm fresh;
  // The other program opens the port before the link points at it, so there is no moment when the
  // core could find it free.
  auto holder = std::make_unique<TestSupport::HoldingProcess>(fresh.PortPath());
  link.Plug(fresh);
  const std::string held = "the port " + link.Path() +
                           " is back, but open in another program: sleep (PID " +
                           std::to_string(holder->Pid()) +
                           "); it is taken once that program "
                           "closes it";
  EXPECT_TRUE(Logged(held));
  EXPECT_TRUE(HealthSays(LinkLevel::Error, held));
  const auto last = core->LatestOdometry();
  ASSERT_TRUE(last);
  // Many attempts later: still said once, and the robot never written to.
  EXPECT_FALSE(readings.After(last->sequence, 1s));
  // With a reopen interval of 0.1 s, the one-second wait above leaves room for about ten attempts.
  EXPECT_EQ(Count(held), 1u) << AllLines();
  EXPECT_EQ(fresh.PacketCount(), 0u);

  // Ends the other program, which frees the port; the core has to notice this by itself at a later
  // attempt.
  holder.reset();
  EXPECT_TRUE(readings.After(last->sequence)) << AllLines();
  EXPECT_TRUE(Logged("port back after"));
}

}  // namespace
}  // namespace Rovikd
