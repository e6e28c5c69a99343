// The odometer's arc step, the wheel speed limit and the odometer's period, as
// pure functions: values worked out by hand or from the closed-form arc.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>

#include "Kinematics.h"
#include "TestSupport/WireFacts.h"

using namespace RovikSerialWrapper;
// The tests' own literals, not the library's constants.
constexpr double kTrackMetres = WireFacts::kTrack;
constexpr double kCountMetres = WireFacts::kMetresPerCount;

namespace {

constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// The period is 1000 / rate cut down to a whole number of milliseconds, and it must fit a signed
// 32-bit integer. A rate that gives no such period yields an empty optional, which differs from a
// period of 0.
TEST(OdometryPeriod, IsThePauseInWholeMilliseconds) {
  struct Case {
    double rate;
    std::int32_t periodMs;
  };
  // The fraction is dropped, not rounded: 1000 / 3 = 333.3 gives 333 and 1000 / 1500 = 0.67 gives
  // 0. The last case is the slowest rate accepted, whose period is exactly INT32_MAX.
  for (const Case& c : {Case{20, 50}, Case{3, 333}, Case{1500, 0}, Case{1000, 1}, Case{0.5, 2000},
                        Case{kInf, 0}, Case{1000.0 / 2147483647.0, 2147483647}}) {
    ASSERT_TRUE(OdometerPeriodMs(c.rate).has_value()) << c.rate;
    EXPECT_EQ(*OdometerPeriodMs(c.rate), c.periodMs) << c.rate;
  }
  // 1000 / 4294967296 asks for a pause of 2^32 ms, which no std::int32_t can hold, so it is
  // refused just as zero, negative and NaN rates are.
  for (double rate : {0.0, -1.0, -kInf, kNan, 1000.0 / 4294967296.0}) {
    EXPECT_FALSE(OdometerPeriodMs(rate).has_value()) << rate;
  }
}

TEST(OdometryArc, StraightAndTurnInPlaceAreExact) {
  // 1000 counts on both wheels: 1000 counts of travel straight ahead.
  const ArcStep straight = ArcFromCounts(1000, 1000);
  // Rounding is tolerated in the distance only; sideways travel and heading must be exactly zero,
  // so that driving straight adds no drift to the pose.
  EXPECT_DOUBLE_EQ(straight.along, 0.00613591796875);
  EXPECT_EQ(straight.across, 0.0);
  EXPECT_EQ(straight.dTheta, 0.0);
  // Right forward and left backward by 1000: a turn of 2000 counts over the track.
  const ArcStep turn = ArcFromCounts(1000, -1000);
  EXPECT_EQ(turn.along, 0.0);
  EXPECT_EQ(turn.across, 0.0);
  EXPECT_DOUBLE_EQ(turn.dTheta, 0.0122718359375 / kTrackMetres);
}

TEST(OdometryArc, ArcToTheLeftMatchesTheModelAndTheExactArc) {
  // Right wheel 3000 counts, left 1000.
  const ArcStep step = ArcFromCounts(3000, 1000);
  // The mean of the wheels is d = 2000 counts, or 0.0122718 m, and their difference over the track
  // is phi = 0.0357884 rad. The expected values are the arc's short series: along is d * (1 -
  // phi^2 / 6) and across is d * phi / 2.
  EXPECT_DOUBLE_EQ(step.along, 0.012269216292747635);
  EXPECT_DOUBLE_EQ(step.across, 0.00021959457170737316);
  EXPECT_DOUBLE_EQ(step.dTheta, 0.03578838127004958);
  // The exact arc of the same wheel paths: radius d / phi, chord along and across.
  const double d = 2000 * kCountMetres;
  const double phi = 2000 * kCountMetres / kTrackMetres;
  // The tolerances follow the first terms the series leaves out, d * phi^4 / 120 along and d *
  // phi^3 / 24 across, so a step that lacked the phi^2 term would fail here.
  EXPECT_NEAR(step.along, d * std::sin(phi) / phi, d * std::pow(phi, 4));
  EXPECT_NEAR(step.across, d * (1 - std::cos(phi)) / phi, d * std::pow(phi, 3));

  // The step is in the robot's own frame and is turned by the heading held before it, 0.5: x grows
  // by along * cos(0.5) - across * sin(0.5) = 0.010662, y by along * sin(0.5) + across * cos(0.5)
  // = 0.006075.
  const Pose moved = Advanced({1.0, 2.0, 0.5}, step);
  EXPECT_DOUBLE_EQ(moved.x, 1.0106619710207612);
  EXPECT_DOUBLE_EQ(moved.y, 2.0060748879962182);
  EXPECT_DOUBLE_EQ(moved.theta, 0.5 + 0.03578838127004958);
}

TEST(OdometryArc, CountersWrapWithoutAJump) {
  // The newer count comes first, and the difference is taken modulo 2^32: one step past INT32_MAX
  // lands on INT32_MIN and must count as +1. A plain signed subtraction would overflow here.
  EXPECT_EQ(CounterDifference(INT32_MIN, INT32_MAX), 1);
  EXPECT_EQ(CounterDifference(INT32_MAX, INT32_MIN), -1);
  EXPECT_EQ(CounterDifference(5, -3), 8);
  // A quarter turn's heading is not wrapped to any range.
  EXPECT_DOUBLE_EQ(Advanced({0, 0, 10.0}, ArcFromCounts(0, 0)).theta, 10.0);
}

TEST(OdometrySpeed, IsThePassTravelOverItsTime) {
  struct Case {
    const char* name;
    std::int32_t dRight;
    std::int32_t dLeft;
    double seconds;
    double v;
    double w;
  };
  const double metres = 1000 * kCountMetres;
  const Case cases[] = {
      {"straight", 1000, 1000, 0.5, metres / 0.5, 0.0},
      {"backwards", -1000, -1000, 0.25, -metres / 0.25, 0.0},
      {"turn in place to the left", 1000, -1000, 0.5, 0.0, 2 * metres / kTrackMetres / 0.5},
      {"right wheel only", 1000, 0, 1.0, metres / 2, metres / kTrackMetres},
      // The sum of the two wraps as the counters do: a small step, not a jump.
      {"wrapped", INT32_MAX, 1, 1.0, static_cast<double>(INT32_MIN) * kCountMetres / 2,
       static_cast<double>(INT32_MAX - 1) * kCountMetres / kTrackMetres},
      {"no time", 1000, 1000, 0.0, 0.0, 0.0},
      {"time backwards", 1000, 1000, -1.0, 0.0, 0.0},
      {"time not a number", 1000, 1000, kNan, 0.0, 0.0},
  };
  for (const Case& c : cases) {
    // v is half the sum of the wheel counts and w their difference over the track, both per
    // second. With zero, negative or NaN seconds both must be 0, so a bad clock reading never
    // shows as a speed.
    const Twist twist = TwistFromCounts(c.dRight, c.dLeft, c.seconds);
    EXPECT_DOUBLE_EQ(twist.v, c.v) << c.name;
    EXPECT_DOUBLE_EQ(twist.w, c.w) << c.name;
  }
}

// The wheels want v + 0.17145 w on the right and v - 0.17145 w on the left, 0.17145 m being half
// the track. For v = 1, w = 10 that is 2.7145 and -0.7145; the factor 1.75 / 2.7145 gives 1.75 and
// -0.4606, which keeps the curve's shape.
TEST(SpeedLimit, ScalesBothWheelsByOneFactor) {
  struct Case {
    const char* name;
    double v, w;
    double right, left;
  };
  for (const Case& c : {
           Case{"slow, unscaled", 0.5, 0.0, 0.5, 0.5},
           Case{"at the limit, unscaled", 1.75, 0.0, 1.75, 1.75},
           Case{"too fast forward", 2.0, 0.0, 1.75, 1.75},
           Case{"too fast backward", -3.0, 0.0, -1.75, -1.75},
           Case{"arc: right wheel limits", 1.0, 10.0, 1.75, -0.4606281083072389},
           Case{"spin in place", 0.0, 20.0, 1.75, -1.75},
           Case{"spin the other way", 0.0, -1.0, -0.17145, 0.17145},
       }) {
    const auto speeds = LimitedWheelSpeeds(c.v, c.w);
    ASSERT_TRUE(speeds.has_value()) << c.name;
    EXPECT_DOUBLE_EQ(speeds->right, c.right) << c.name;
    EXPECT_DOUBLE_EQ(speeds->left, c.left) << c.name;
  }
}

TEST(SpeedLimit, HugeRequestsStayAtTheLimitAndNonFiniteOnesHaveNone) {
  // The right wheel's wish, 1.17e308, still fits a double, but multiplying it by 1.75 before
  // dividing would overflow to infinity, so the order of the scaling matters.
  const auto huge = LimitedWheelSpeeds(1e308, 1e308);
  ASSERT_TRUE(huge.has_value());
  EXPECT_DOUBLE_EQ(std::fmax(std::fabs(huge->right), std::fabs(huge->left)), 1.75);
  // v + 0.17145 w over v - 0.17145 w keeps its ratio.
  EXPECT_NEAR(huge->right / huge->left, (1 + 0.17145) / (1 - 0.17145), 1e-12);
  for (const auto& [v, w] : {std::pair{kNan, 0.0}, {0.0, kNan}, {kInf, 0.0}, {0.0, -kInf}}) {
    EXPECT_FALSE(LimitedWheelSpeeds(v, w).has_value()) << v << ", " << w;
  }
}

// What the public header tells callers must be what the driver sends.
TEST(PublicMotion, TellsWhatMoveAndTheWheelCallsDrive) {
  EXPECT_EQ(kWheelSpeedLimit, 1.75);
  EXPECT_EQ(RovikSerialWrapper::kTrack, kTrackMetres);
  EXPECT_EQ(RovikSerialWrapper::kMetresPerCount, kCountMetres);
  struct MoveCase {
    double v, w;
    LimitedMotion sent;
  };
  for (const MoveCase& c : {
           MoveCase{0.5, 0.25, {0.5, 0.25, false}},
           MoveCase{1.75, 0.0, {1.75, 0.0, false}},
           MoveCase{-3.5, 0.0, {-1.75, 0.0, true}},
           // Right wheel 1 + 0.17145 * 10 = 2.7145 m/s: both scaled by 1.75 / 2.7145.
           MoveCase{1.0, 10.0, {0.6446859458463805, 6.4468594584638055, true}},
       }) {
    const LimitedMotion sent = LimitedMove(c.v, c.w);
    // v and w shrink by the same factor, so their ratio, and with it the path's radius, stays as
    // asked. The flag is compared exactly: a request right at 1.75 is not limited.
    EXPECT_NEAR(sent.v, c.sent.v, 1e-12) << c.v << ", " << c.w;
    EXPECT_NEAR(sent.w, c.sent.w, 1e-12) << c.v << ", " << c.w;
    EXPECT_EQ(sent.limited, c.sent.limited) << c.v << ", " << c.w;
  }
  const LimitedMotion huge = LimitedMove(1e308, 1e308);
  EXPECT_TRUE(huge.limited);
  // v + 0.17145 w is the right wheel's speed, the faster one here, so it must come back to the
  // limit.
  EXPECT_NEAR(huge.v + 0.17145 * huge.w, 1.75, 1e-12);

  struct WheelCase {
    double speed;
    LimitedSpeed sent;
  };
  // A single wheel is clamped on its own and keeps its sign; exactly -1.75 passes without the
  // flag.
  for (const WheelCase& c : {WheelCase{1.0, {1.0, false}}, WheelCase{-1.75, {-1.75, false}},
                             WheelCase{3.0, {1.75, true}}, WheelCase{-3.0, {-1.75, true}}}) {
    const LimitedSpeed sent = LimitedWheel(c.speed);
    EXPECT_EQ(sent.speed, c.sent.speed) << c.speed;
    EXPECT_EQ(sent.limited, c.sent.limited) << c.speed;
  }
  EXPECT_EQ(OdometerPeriodMs(20), std::optional<std::int32_t>(50));
  // A period of 0 is a valid answer, unlike the empty result for a rate of 0, so callers must test
  // for a value and not for a nonzero period.
  EXPECT_EQ(OdometerPeriodMs(1500), std::optional<std::int32_t>(0));
  EXPECT_FALSE(OdometerPeriodMs(0).has_value());
}

}  // namespace
