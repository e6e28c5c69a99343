// Motion in metres and radians: the packets each call sends, the wheel speed
// limit, non-finite arguments, and the measured velocity.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include "TestSupport/SimulatedRobot.h"
#include "TestSupport/WirePackets.h"

using RovikSerialWrapper::RCMotion;
using namespace WirePackets;

namespace {

using WireFacts::kDrivePower;
// The controller value expected at 1.75 m/s, the limit the cases below use; negated, it is the
// left wheel's fastest forward value.
constexpr std::int32_t kLimitValue = WireFacts::kFastest;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// The packet builders take unsigned words, so a negative speed is passed as its two's complement:
// -822415 becomes 0xFFF37371.
std::uint32_t U(std::int32_t v) { return static_cast<std::uint32_t>(v); }

// Expected packets of one Move, in wire order. Both axes get drive power before any speed, axis 0
// takes the right wheel and axis 1 the left, and the closing 0x1A pair is what makes the new
// speeds active. The values are raw controller units, so the caller must already have negated the
// left one.
std::vector<Bytes> MovePackets(std::int32_t right, std::int32_t left) {
  return {Word(1, 0x77, kDrivePower),
          Word(0, 0x77, kDrivePower),
          Long(0, 0x11, U(right)),
          Long(1, 0x11, U(left)),
          Packet(1, 0x1A),
          Packet(0, 0x1A)};
}

// Expected packets of a single-wheel call. Power and the closing update still go to both axes, but
// only the given axis gets a speed, so a stray speed packet for the other wheel fails the
// comparison.
std::vector<Bytes> WheelPackets(std::uint8_t axis, std::int32_t value) {
  return {Word(1, 0x77, kDrivePower), Word(0, 0x77, kDrivePower), Long(axis, 0x11, U(value)),
          Packet(1, 0x1A), Packet(0, 0x1A)};
}

// One call with everything it should cause: the packets in order and the exact text on stdout,
// where an empty message means that nothing may be printed.
struct MotionCase {
  std::string name;
  std::function<void(RCMotion&)> call;
  std::vector<Bytes> expected;
  std::string message;
};

class PhysicalUnits : public SimulatedRobot {};

// Speeds are scaled, then truncated toward zero, and the left wheel is negated because its motor
// is mirrored. Move(0, 1) shows both: the wheels run at +0.17145 and -0.17145 m/s, yet both axes
// are sent 282006. Non-finite arguments to Move must still send the full sequence with zero
// speeds, since sending nothing would leave the earlier speed active.
TEST_F(PhysicalUnits, SendTheWheelValuesInOrder) {
  const std::vector<MotionCase> cases = {
      {"Move(0.5, 0)", [](RCMotion& m) { m.Move(0.5, 0); }, MovePackets(822415, -822415), ""},
      {"Move(-0.5, 0)", [](RCMotion& m) { m.Move(-0.5, 0); }, MovePackets(-822415, 822415), ""},
      {"Move(2, 0) is limited", [](RCMotion& m) { m.Move(2.0, 0); },
       MovePackets(kLimitValue, -kLimitValue), ""},
      {"Move(1.75, 0) at the limit", [](RCMotion& m) { m.Move(1.75, 0); },
       MovePackets(kLimitValue, -kLimitValue), ""},
      // Scaled by 1.75 / 2.7145: the right wheel at the limit, the curvature kept.
      {"Move(1, 10) is limited", [](RCMotion& m) { m.Move(1.0, 10.0); },
       MovePackets(kLimitValue, 757655), ""},
      {"Move(0, 1) turns left in place", [](RCMotion& m) { m.Move(0, 1.0); },
       MovePackets(282006, 282006), ""},
      {"Move(1e300, -1e300) stays in range", [](RCMotion& m) { m.Move(1e300, -1e300); },
       MovePackets(2035889, -kLimitValue), ""},
      // So large that v + w * half track overflows: still the limit and the curvature.
      {"Move(max, max) stays in range",
       [](RCMotion& m) {
         // With v equal to w the wheels keep the ratio 1.17145 to 0.82855. The right one is cut to
         // 1.75 m/s and the left one to 1.75 * 0.82855 / 1.17145, about 1.23775 m/s, which gives
         // 2035889.
         m.Move(std::numeric_limits<double>::max(), std::numeric_limits<double>::max());
       },
       MovePackets(kLimitValue, -2035889), ""},
      {"Move(NaN, 0) stops", [](RCMotion& m) { m.Move(kNaN, 0); }, MovePackets(0, 0),
       "Move: velocities must be finite numbers; stopping the wheels.\n"},
      {"Move(0, inf) stops", [](RCMotion& m) { m.Move(0, kInf); }, MovePackets(0, 0),
       "Move: velocities must be finite numbers; stopping the wheels.\n"},
      {"LeftWheel(0.25)", [](RCMotion& m) { m.LeftWheel(0.25); }, WheelPackets(1, -411207), ""},
      {"LeftWheel(-3) is limited", [](RCMotion& m) { m.LeftWheel(-3.0); },
       WheelPackets(1, kLimitValue), ""},
      {"LeftWheel(inf) is limited", [](RCMotion& m) { m.LeftWheel(kInf); },
       WheelPackets(1, -kLimitValue), ""},
      {"RightWheel(0.25)", [](RCMotion& m) { m.RightWheel(0.25); }, WheelPackets(0, 411207), ""},
      {"RightWheel(-inf) is limited", [](RCMotion& m) { m.RightWheel(-kInf); },
       WheelPackets(0, -kLimitValue), ""},
      {"RightWheel(NaN) stops", [](RCMotion& m) { m.RightWheel(kNaN); }, WheelPackets(0, 0),
       "RightWheel: speed is not a number; stopping the wheel.\n"},
      {"LeftWheel(NaN) stops", [](RCMotion& m) { m.LeftWheel(kNaN); }, WheelPackets(1, 0),
       "LeftWheel: speed is not a number; stopping the wheel.\n"},
  };
  for (const MotionCase& c : cases) {
    // The cases share one robot, so the packets of the previous case have to go before the next
    // call.
    sim.ClearPackets();
    testing::internal::CaptureStdout();
    c.call(*motion);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.message) << c.name;
    EXPECT_TRUE(SamePackets(c.expected, sim.Packets())) << c.name;
  }
}

// Checks the state the simulator reached rather than the packets: the speeds must be active after
// Move alone, with no separate WheelUpdate.
TEST_F(PhysicalUnits, MoveTakesEffectAndDrivesTheRobot) {
  motion->Move(0.5, 0.25);
  EXPECT_EQ(sim.ActiveVelocity(0),
            std::trunc(WireFacts::kVelocityScale * (0.5 + WireFacts::kHalfTrack * 0.25)));
  EXPECT_EQ(sim.ActiveVelocity(1),
            std::trunc(-WireFacts::kVelocityScale * (0.5 - WireFacts::kHalfTrack * 0.25)));
  EXPECT_EQ(sim.Power(0), kDrivePower);
  EXPECT_EQ(sim.Power(1), kDrivePower);
}

// The expected values follow v = (right - left) / 2K and w = (right + left) / (K * 0.3429) on raw
// axis values. Equal raw values therefore cancel in v and add in w. The INT32_MIN case needs
// arithmetic wider than 32 bits, because its negation, 2147483648, does not fit.
TEST_F(PhysicalUnits, VelocityFollowsTheEncoders) {
  struct Case {
    std::int32_t rightRaw;
    std::int32_t leftRaw;
    double v;
    double w;
  };
  const double K = WireFacts::kVelocityScale;
  for (const Case& c : {Case{0, 0, 0.0, 0.0}, Case{1644830, -1644830, 1644830 / K, 0.0},
                        Case{822415, 822415, 0.0, 2 * 822415 / K / 0.3429},
                        Case{-822415, 0, -822415 / K / 2, -822415 / K / 0.3429},
                        Case{0, INT32_MIN, 2147483648.0 / K / 2, -2147483648.0 / K / 0.3429}}) {
    sim.SetActiveVelocity(0, c.rightRaw);
    sim.SetActiveVelocity(1, c.leftRaw);
    // Neither output may keep this value, which no case expects, so a result that was never
    // written shows up.
    double v = -99;
    double w = -99;
    motion->Velocity(v, w);
    EXPECT_NEAR(v, c.v, 1e-12) << c.rightRaw << "/" << c.leftRaw;
    EXPECT_NEAR(w, c.w, 1e-12) << c.rightRaw << "/" << c.leftRaw;
  }
}

}  // namespace
