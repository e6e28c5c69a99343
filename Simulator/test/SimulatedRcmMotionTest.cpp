// The robot the simulator drives: encoders and the true pose, mostly on the
// manual clock so the expected motion is exact.
#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "LineClient.h"
#include "RcmSim/SimulatedRcm.h"

namespace RcmSimTest {
namespace {

using RcmSim::Options;
using RcmSim::Pose;
using RcmSim::SimulatedRcm;

constexpr double kPi = 3.14159265358979323846;
// Dividing units by kVelocityScale gives metres per second, and dividing that by kMetresPerCount
// gives counts per second. Units times seconds times this factor is therefore the expected encoder
// travel.
constexpr double kCountsPerUnitSecond = 1.0 / (kVelocityScale * kMetresPerCount);

// Encoders report the nearest whole count.
constexpr double kHalfCount = 0.5 + 1e-6;

Options ManualClock() {
  Options options;
  options.manualClock = true;
  return options;
}

// Controller units for a wheel rolling forward at this ground speed.
std::int32_t RightUnits(double metresPerSecond) {
  // Rounds to a whole unit, so the speed really driven differs slightly from the one asked for.
  // The tests compute expected motion from Speed() of the rounded units; the requested speed could
  // miss their tight tolerances.
  return static_cast<std::int32_t>(std::lround(metresPerSecond * kVelocityScale));
}
// The left wheel rolls forward on negative units, so -LeftUnits(v) drives it backwards.
std::int32_t LeftUnits(double metresPerSecond) { return -RightUnits(metresPerSecond); }
double Speed(std::int32_t units) { return units / kVelocityScale; }

// Integer division drops a remainder, which the last call makes up so that the clock moves by
// exactly the total. For 2500ms in 7 steps, each step is 357142 us, together 2499994 us, and the
// last call adds 6 us. With an even split that call advances by zero. steps must not be 0.
void AdvanceInSteps(SimulatedRcm& rcm, std::chrono::microseconds total, int steps) {
  const auto step = total / steps;
  for (int i = 0; i < steps; ++i) rcm.AdvanceClock(step);
  rcm.AdvanceClock(total - step * steps);
}

// Headings are compared as plain numbers, without wrapping, so a full left turn must be expected
// as start plus 2 pi.
void ExpectPose(const Pose& expected, const Pose& actual, double metres, double radians) {
  EXPECT_NEAR(actual.x, expected.x, metres);
  EXPECT_NEAR(actual.y, expected.y, metres);
  EXPECT_NEAR(actual.theta, expected.theta, radians);
}

TEST(SimulatedRcmMotion, OnlyTheUpdatedVelocityMovesTheWheel) {
  SimulatedRcm rcm(ManualClock());
  LineClient client(rcm.PortPath());
  const std::int32_t units = 10000;

  ASSERT_EQ(Hex(CommandReply()),
            Hex(client.Exchange(Long(0, kSetVelocity, static_cast<std::uint32_t>(units)), 2)));
  rcm.AdvanceClock(1s);
  EXPECT_EQ(rcm.EncoderPosition(0), 0) << "a pending velocity moved the wheel";

  ASSERT_EQ(Hex(CommandReply()), Hex(client.Exchange(Packet(0, kUpdate), 2)));
  rcm.AdvanceClock(2s);
  // Counts only the two seconds after the update; the second spent with the velocity pending must
  // add nothing.
  const double expected = units * 2.0 * kCountsPerUnitSecond;
  EXPECT_NEAR(rcm.EncoderPosition(0), expected, kHalfCount);
  EXPECT_EQ(rcm.EncoderPosition(1), 0);
  EXPECT_EQ(Hex(ValueReply(rcm.EncoderPosition(0))),
            Hex(client.Exchange(Packet(0, kQueryPosition), 6)));
}

TEST(SimulatedRcmMotion, EncodersKeepFractionsOfACountAcrossSmallSteps) {
  SimulatedRcm rcm(ManualClock());
  // Well under one count per step: a model that rounds each step never moves.
  rcm.SetActiveVelocity(0, 7);
  rcm.SetActiveVelocity(1, -7);
  AdvanceInSteps(rcm, 10s, 10000);
  const double counts = 7 * 10.0 * kCountsPerUnitSecond;
  EXPECT_NEAR(rcm.EncoderPosition(0), counts, kHalfCount);
  EXPECT_NEAR(rcm.EncoderPosition(1), -counts, kHalfCount);
}

TEST(SimulatedRcmMotion, StraightAheadFromAnyHeading) {
  SimulatedRcm rcm(ManualClock());
  const Pose start{1.0, -2.0, 0.5};
  rcm.SetTruePose(start);
  const std::int32_t right = RightUnits(0.4);
  rcm.SetActiveVelocity(0, right);
  rcm.SetActiveVelocity(1, LeftUnits(0.4));
  AdvanceInSteps(rcm, 2500ms, 7);

  const double distance = Speed(right) * 2.5;
  ExpectPose({start.x + distance * std::cos(0.5), start.y + distance * std::sin(0.5), 0.5},
             rcm.TruePose(), 1e-9, 1e-12);
  // Forward: the right encoder counts up, the left one as far down.
  const double counts = distance / kMetresPerCount;
  EXPECT_NEAR(rcm.EncoderPosition(0), counts, kHalfCount);
  // Exact equality: opposite velocities must also round to mirrored counts.
  EXPECT_EQ(rcm.EncoderPosition(1), -rcm.EncoderPosition(0));
}

TEST(SimulatedRcmMotion, TurningInPlaceOnlyChangesTheHeading) {
  SimulatedRcm rcm(ManualClock());
  const std::int32_t right = RightUnits(0.1);
  rcm.SetActiveVelocity(0, right);
  rcm.SetActiveVelocity(1, -LeftUnits(0.1));  // left wheel backwards
  AdvanceInSteps(rcm, 3s, 30);

  // The turn rate is right minus left ground speed over the track. With the left wheel at minus
  // the right one's speed, that is twice the speed over kTrack, here for 3 s.
  const double turned = 2.0 * Speed(right) / kTrack * 3.0;
  ExpectPose({0.0, 0.0, turned}, rcm.TruePose(), 1e-12, 1e-9);
  EXPECT_GT(turned, 1.0);  // counter-clockwise, and far enough to matter
}

TEST(SimulatedRcmMotion, ACircleComesBackToItsStart) {
  SimulatedRcm rcm(ManualClock());
  const Pose start{0.3, 0.7, -1.0};
  rcm.SetTruePose(start);
  const std::int32_t right = RightUnits(0.5);
  const std::int32_t left = LeftUnits(0.3);
  rcm.SetActiveVelocity(0, right);
  rcm.SetActiveVelocity(1, left);

  // -left turns the left wheel's units back into forward speed. The mean of both speeds moves the
  // robot and their difference over the track turns it: 0.5 and 0.3 m/s give v of about 0.4, w of
  // about 0.2 / kTrack and a radius of about 2 * kTrack.
  const double v = (Speed(right) + Speed(-left)) / 2.0;
  const double w = (Speed(right) - Speed(-left)) / kTrack;
  const double radius = v / w;
  const std::chrono::microseconds half(std::lround(kPi / w * 1e6));

  // Right wheel faster: a left turn, so halfway round the robot is two radii
  // to its original left, facing the other way.
  AdvanceInSteps(rcm, half, 997);
  // Unit vector 90 degrees counter-clockwise from the starting heading, pointing at the circle's
  // centre.
  const double leftX = -std::sin(start.theta);
  const double leftY = std::cos(start.theta);
  // The clock moves in whole microseconds: the far point is hit to v * 1 us.
  ExpectPose({start.x + 2.0 * radius * leftX, start.y + 2.0 * radius * leftY, start.theta + kPi},
             rcm.TruePose(), 1e-6, 1e-6);

  // A different step count from the first half, since the path must not depend on how time is cut
  // up. The rounding of both halves adds up, hence the doubled tolerances.
  AdvanceInSteps(rcm, half, 1009);
  ExpectPose({start.x, start.y, start.theta + 2.0 * kPi}, rcm.TruePose(), 2e-6, 2e-6);
}

struct Wrap {
  const char* name;
  int axis;
  std::int32_t start;
  std::int32_t units;
  std::chrono::seconds time;
};

class EncoderWrap : public ::testing::TestWithParam<Wrap> {};

TEST_P(EncoderWrap, CountsWrapModulo2To32) {
  const Wrap& wrap = GetParam();
  SimulatedRcm rcm(ManualClock());
  LineClient client(rcm.PortPath());
  rcm.SetEncoderPosition(wrap.axis, wrap.start);
  rcm.SetActiveVelocity(wrap.axis, wrap.units);
  rcm.AdvanceClock(wrap.time);

  // The sum is formed in double, so a start near the int32 limits cannot overflow here.
  const double exact = wrap.start + static_cast<double>(wrap.units) *
                                        static_cast<double>(wrap.time.count()) *
                                        kCountsPerUnitSecond;
  // Goes through 64 bits because converting an out-of-range double straight to int32 is undefined.
  // The cast to uint32 then reduces modulo 2^32: 2147483648 becomes 0x80000000, which reads back
  // as -2147483648.
  const auto whole = static_cast<std::int64_t>(std::round(exact));
  const auto expected = static_cast<std::int32_t>(static_cast<std::uint32_t>(whole));
  EXPECT_EQ(rcm.EncoderPosition(wrap.axis), expected) << "exact " << exact;
  EXPECT_EQ(Hex(ValueReply(expected)),
            Hex(client.Exchange(Packet(static_cast<std::uint8_t>(wrap.axis), kQueryPosition), 6)));
}

INSTANTIATE_TEST_SUITE_P(SimulatedRcm, EncoderWrap,
                         ::testing::Values(Wrap{"Up", 0, INT32_MAX - 100, 10000, 1s},
                                           Wrap{"Down", 1, INT32_MIN + 100, -10000, 1s},
                                           Wrap{"ManyTurns", 0, 0, INT32_MAX, 100s}),
                         [](const auto& test) { return std::string(test.param.name); });

TEST(SimulatedRcmMotion, WithoutTheManualClockTheRobotMovesInRealTime) {
  SimulatedRcm rcm;
  EXPECT_THROW(rcm.AdvanceClock(1s), std::logic_error);

  const std::int32_t units = 100000;
  // The velocity takes effect somewhere between beforeSet and afterSet, and the encoder is read
  // between beforeRead and afterRead. The shortest and longest possible running times bound the
  // count, so a slow or preempted test thread widens the range instead of failing the test.
  const auto beforeSet = Clock::now();
  rcm.SetActiveVelocity(0, units);
  const auto afterSet = Clock::now();
  std::this_thread::sleep_for(20ms);
  const auto beforeRead = Clock::now();
  const std::int32_t counts = rcm.EncoderPosition(0);
  const auto afterRead = Clock::now();

  const auto countsFor = [&](Clock::duration elapsed) {
    return units * std::chrono::duration<double>(elapsed).count() * kCountsPerUnitSecond;
  };
  EXPECT_GE(counts, countsFor(beforeRead - afterSet) - kHalfCount);
  EXPECT_LE(counts, countsFor(afterRead - beforeSet) + kHalfCount);
  // Only the right wheel rolls, so the robot curves left from heading 0 and x grows at first.
  EXPECT_GT(rcm.TruePose().x, 0.0);
}

}  // namespace
}  // namespace RcmSimTest
