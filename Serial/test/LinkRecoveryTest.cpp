// The link through the faults a serial line shows, against a controller whose
// replies carry the number of the packet they answer: whatever the fault, a
// value never comes from another packet's reply, and once the controller
// answers promptly again calls and the odometer succeed within a second.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#if __has_include(<valgrind/valgrind.h>)
#include <valgrind/valgrind.h>
#endif

#include "LineCollector.h"
#include "RcmSim/SimulatedRcm.h"
#include "RovikDrive/RCMotion.h"
#include "TestSupport/SimulatedRobot.h"

using RovikSerialWrapper::CallOutcome;
using RovikSerialWrapper::EncoderCount;
using RovikSerialWrapper::LinkOptions;
using RovikSerialWrapper::OdometrySample;
using RovikSerialWrapper::RCMotion;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Sim = RcmSim::SimulatedRcm;

namespace {

constexpr std::uint32_t kReplyTimeoutMs = 100;  // T in the names of the patterns
constexpr auto kT = std::chrono::milliseconds(kReplyTimeoutMs);
constexpr std::uint8_t kReadPosition = 0x1d;

// Whether time bounds hold: under valgrind every instruction is many times slower.
bool TimeBoundsHold() {
#if defined(RUNNING_ON_VALGRIND)
  if (RUNNING_ON_VALGRIND) return false;
#endif
  return true;
}

struct Pattern {
  const char* name;
  std::function<void(Sim&)> start;
  Clock::duration lasts;
  // The controller answers promptly again from here on.
  std::function<void(Sim&)> end;
  // The line hangs up, and the same path comes back on a new device.
  bool hangsUp = false;
  std::uint32_t replyTimeoutMs = kReplyTimeoutMs;
};

void Nothing(Sim&) {}

void PrintTo(const Pattern& pattern, std::ostream* out) { *out << pattern.name; }

const Pattern kPatterns[] = {
    {"Silence3s5ThenEveryReplyAtOnce", [](Sim& s) { s.HoldReplies(true); }, 3500ms,
     [](Sim& s) { s.HoldReplies(false); }},
    // The daemon's time-out, whose odometer once never came back from this.
    {"Silence3s5AtAHalfSecondTimeOut", [](Sim& s) { s.HoldReplies(true); }, 3500ms,
     [](Sim& s) { s.HoldReplies(false); }, false, 500},
    {"Every1T5LateFor2s", [](Sim& s) { s.DelayReplies(3 * kT / 2); }, 2s,
     [](Sim& s) { s.DelayReplies(0us); }},
    {"Every2T5Late", [](Sim& s) { s.DelayReplies(5 * kT / 2); }, 2s,
     [](Sim& s) { s.DelayReplies(0us); }},
    {"Every3TLate", [](Sim& s) { s.DelayReplies(3 * kT); }, 2s,
     [](Sim& s) { s.DelayReplies(0us); }},
    {"ALostPacket", [](Sim& s) { s.DropReplies(1); }, 0s, Nothing},
    {"LostPacketsFor1s", [](Sim& s) { s.DropReplies(1000); }, 1s, [](Sim& s) { s.DropReplies(0); }},
    {"ABurstOfGarbage",
     [](Sim& s) {
       s.SendGarbage({0x00, 0x11, 0x13, 0xff, 0x00, 0x00, 0x5a, 0xa5, 0x01});
       s.GarbleBeforeReplies(3, 4);
     },
     500ms, Nothing},
    {"DuplicatedReplies", [](Sim& s) { s.DuplicateReplies(6); }, 500ms, Nothing},
    {"AHangUpAndTheSamePathBack", [](Sim& s) { s.HangUpAfter(0); }, 300ms, Nothing, true},
};

bool IsPositionQuery(const std::vector<std::uint8_t>& packet, std::uint8_t axis) {
  return packet.size() == 4 && packet[0] == axis && packet[3] == kReadPosition;
}

RcmSim::Options Stamped() {
  RcmSim::Options options;
  options.stampReplies = true;
  return options;
}

// The controller at a path of its own, which a hang-up pattern moves to a new device.
class Line {
 public:
  Line() : dir(std::filesystem::temp_directory_path()) {
    current = std::make_shared<Sim>(Stamped());
    link = current->PortPath();
    if (!Sim::ClientSeesHangUps()) return;
    link = (dir / ("rovik-recovery-" + std::to_string(Clock::now().time_since_epoch().count())))
               .string();
    std::filesystem::create_symlink(current->PortPath(), link);
  }
  ~Line() {
    std::error_code ignored;
    if (link != current->PortPath()) std::filesystem::remove(link, ignored);
  }
  std::shared_ptr<Sim> Current() {
    std::lock_guard<std::mutex> hold(lock);
    return current;
  }
  // Unplugged and plugged in again: the same path leads to a new device.
  void Replug() {
    auto fresh = std::make_shared<Sim>(Stamped());
    const std::string moved = link + ".new";
    std::filesystem::create_symlink(fresh->PortPath(), moved);
    std::filesystem::rename(moved, link);
    std::lock_guard<std::mutex> hold(lock);
    current = fresh;
  }
  const std::string& Path() const { return link; }

 private:
  std::filesystem::path dir;
  std::mutex lock;
  std::shared_ptr<Sim> current;
  std::string link;
};

// What a run saw: values taken from other packets' replies, and when calls
// succeeded again after the fault ended.
struct Findings {
  std::mutex lock;
  std::vector<std::string> wrong;
  Clock::time_point recovered{};
  std::size_t answered = 0;
  void Wrong(const std::string& what) {
    std::lock_guard<std::mutex> hold(lock);
    if (wrong.size() < 10) wrong.push_back(what);
  }
};

// A value read from the query of `axis` in a call that found the controller's
// count at `before` and left it at `after`: the packet it names must be that
// call's own query of that axis.
void CheckValue(EncoderCount value, std::uint8_t axis, std::size_t before, std::size_t after,
                const std::vector<std::vector<std::uint8_t>>& packets, Findings& findings) {
  if (value == 0) return;
  const auto n = static_cast<std::size_t>(static_cast<std::uint32_t>(value));
  if (n <= before || n > after || n > packets.size() || !IsPositionQuery(packets[n - 1], axis)) {
    findings.Wrong("axis " + std::to_string(axis) + " read " + std::to_string(value) +
                   " in a call that wrote packets " + std::to_string(before + 1) + " to " +
                   std::to_string(after));
  }
}

class LinkRecovery : public ::testing::TestWithParam<Pattern> {
 protected:
  void SetUp() override {
    LinkOptions options;
    options.replyTimeoutMs = GetParam().replyTimeoutMs;
    motion.Apply(options);
    motion.SetMessageSink(&Lines::Sink, &lines);
    ASSERT_TRUE(motion.RCMInit(line.Path().c_str()));
  }

  // Starts the pattern, ends it after its time, and gives when it ended.
  Clock::time_point Inject(const Pattern& pattern) {
    pattern.start(*line.Current());
    std::this_thread::sleep_for(pattern.lasts);
    if (pattern.hangsUp) line.Replug();
    pattern.end(*line.Current());
    return Clock::now();
  }

  void ExpectRecoveredWithinASecond(Clock::time_point ended, const Findings& findings) {
    ASSERT_NE(findings.recovered, Clock::time_point{}) << "never answered again";
    if (!TimeBoundsHold()) return;
    EXPECT_LT(std::chrono::duration<double>(findings.recovered - ended).count(), 1.0);
  }

  Lines lines;
  Line line;
  RCMotion motion;
};

TEST_P(LinkRecovery, ACallLoopNeverTakesAnotherPacketsReplyAndRecovers) {
  const Pattern& pattern = GetParam();
  if (pattern.hangsUp && !Sim::ClientSeesHangUps()) GTEST_SKIP() << kHangUpsUnseen;
  Findings findings;
  std::atomic<bool> faultOver{false};
  std::atomic<bool> done{false};
  std::thread caller([&] {
    while (!done.load()) {
      const std::shared_ptr<Sim> sim = line.Current();
      const std::size_t before = sim->PacketCount();
      EncoderCount right = 0;
      EncoderCount left = 0;
      motion.EncoderPosition(right, left);
      const CallOutcome outcome = RCMotion::LastCall();
      const bool over = faultOver.load();
      const auto packets = sim->Packets();
      CheckValue(right, 0, before, packets.size(), packets, findings);
      CheckValue(left, 1, before, packets.size(), packets, findings);
      if (outcome.failures == 0 && (right == 0 || left == 0))
        findings.Wrong("a call that failed nothing read a value of 0");
      std::lock_guard<std::mutex> hold(findings.lock);
      if (outcome.failures == 0) ++findings.answered;
      if (over && outcome.failures == 0 && findings.recovered == Clock::time_point{})
        findings.recovered = Clock::now();
      // As a caller would: a line that failed is opened again at its path.
      if (outcome.failures > outcome.timeouts + outcome.badReplies + outcome.outOfStep) {
        std::this_thread::sleep_for(20ms);
        motion.RCMInit(line.Path().c_str());
      }
    }
  });
  std::this_thread::sleep_for(300ms);
  const Clock::time_point ended = Inject(pattern);
  faultOver = true;
  std::this_thread::sleep_for(1500ms);
  done = true;
  caller.join();
  EXPECT_EQ(findings.wrong, std::vector<std::string>{});
  ExpectRecoveredWithinASecond(ended, findings);
}

TEST_P(LinkRecovery, TheOdometerNeverMixesPassesAndRecovers) {
  const Pattern& pattern = GetParam();
  if (pattern.hangsUp) GTEST_SKIP() << "the odometer does not open the line again; a caller does";
  Findings findings;
  std::atomic<bool> faultOver{false};
  std::atomic<bool> done{false};
  motion.OdometryInit(20);
  OdometrySample last;
  std::thread reader([&] {
    std::uint64_t seen = 0;
    OdometrySample sample;
    while (!done.load()) {
      if (!motion.WaitOdometry(seen, 100, sample)) continue;
      seen = sample.sequence;
      // Stamped replies count up by one packet from the right query to the
      // left: any pass whose two values are not one packet apart moves the
      // robot, which in truth has no speed at all.
      if (sample.v != 0.0 || sample.x != 0.0 || sample.y != 0.0)
        findings.Wrong("pass " + std::to_string(sample.sequence) + " mixed its readings: v " +
                       std::to_string(sample.v));
      std::lock_guard<std::mutex> hold(findings.lock);
      last = sample;
      if (faultOver.load() && findings.recovered == Clock::time_point{})
        findings.recovered = Clock::now();
    }
  });
  std::this_thread::sleep_for(300ms);
  const Clock::time_point ended = Inject(pattern);
  faultOver = true;
  std::this_thread::sleep_for(1500ms);
  done = true;
  reader.join();
  motion.OdometryInit(20);  // ends the running odometer's passes
  EXPECT_EQ(findings.wrong, std::vector<std::string>{});
  ExpectRecoveredWithinASecond(ended, findings);
  // The heading counts the right query's packet numbers from the first, packet 1.
  const double packet =
      1 + last.theta * RovikSerialWrapper::kTrack / (2 * RovikSerialWrapper::kMetresPerCount);
  const auto n = static_cast<std::size_t>(std::llround(packet));
  EXPECT_NEAR(packet, static_cast<double>(n), 1e-6);
  const auto packets = line.Current()->Packets();
  ASSERT_LT(n, packets.size());
  EXPECT_TRUE(IsPositionQuery(packets[n - 1], 0) && IsPositionQuery(packets[n], 1))
      << "the last pass read packet " << n;
}

INSTANTIATE_TEST_SUITE_P(Patterns, LinkRecovery, ::testing::ValuesIn(kPatterns),
                         [](const auto& test) { return std::string(test.param.name); });

}  // namespace
