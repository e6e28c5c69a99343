// Bad input to the public calls: NaN, infinities, the extremes of double and
// of the raw 32-bit values, and odometer rates of zero, below zero, tiny and
// huge. Whatever the caller passes, every velocity on the wire is either within
// the wheel speed limit or exactly the raw value asked for.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "RcmSim/SimulatedRcm.h"
#include "RovikDrive/RCMotion.h"
#include "TestSupport/SimulatedRobot.h"
#include "TestSupport/WirePackets.h"

namespace {

using namespace std::chrono_literals;
using RovikSerialWrapper::RCMotion;
using WirePackets::Bytes;
using WirePackets::Hex;

using WireFacts::kHalfTrack;
using WireFacts::kVelocityScale;
// Largest raw magnitude a limited wheel speed may put on the wire; the tests expect it for speeds
// beyond 1.75.
constexpr std::int32_t kLimitValue = WireFacts::kFastest;
constexpr std::uint8_t kSetVelocity = 0x11;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
// Compared with the whole captured output, so any change to the wording or the newline has to be
// made here as well.
const char kMoveStops[] = "Move: velocities must be finite numbers; stopping the wheels.\n";

// Besides the non-finite values, these sit on the edges of conversions: 1e19 exceeds a signed
// 64-bit integer, 2147483648 and -2147483649 lie one outside the signed 32-bit range, and
// nextafter gives the first double past the speed limit.
const double kSpecial[] = {kNaN,
                           -kNaN,
                           kInf,
                           -kInf,
                           DBL_MAX,
                           -DBL_MAX,
                           1e300,
                           -1e300,
                           1e19,
                           -1e19,
                           2147483648.0,
                           -2147483649.0,
                           std::nextafter(1.75, 2.0),
                           -std::nextafter(1.75, 2.0),
                           1.75,
                           -1.75,
                           0.5,
                           DBL_MIN,
                           -DBL_MIN,
                           std::numeric_limits<double>::denorm_min(),
                           -std::numeric_limits<double>::denorm_min(),
                           0.0,
                           -0.0};

struct Velocity {
  int axis;
  std::int32_t value;
};

// Picks the set-velocity packets out of a call's traffic, in wire order. The axis is byte 0, the
// command byte 3, and the value bytes 4 to 7, high byte first.
std::vector<Velocity> VelocitiesOn(const std::vector<Bytes>& packets) {
  std::vector<Velocity> found;
  for (const Bytes& p : packets) {
    if (p.size() == 8 && p[3] == kSetVelocity) {
      // Bytes are widened to unsigned before shifting, so a high first byte does not overflow an
      // int. DE AD BE EF becomes 0xDEADBEEF, read as -559038737.
      const auto value = static_cast<std::int32_t>(
          std::uint32_t{p[4]} << 24 | std::uint32_t{p[5]} << 16 | std::uint32_t{p[6]} << 8 | p[7]);
      found.push_back({p[0], value});
    }
  }
  return found;
}

// Gives 0 for both zeros and for NaN, as neither comparison holds.
int Sign(double x) { return (x > 0) - (x < 0); }
int Sign(std::int32_t x) { return (x > 0) - (x < 0); }

std::string Text(double x) {
  // 17 significant digits tell neighbouring doubles apart, so 1.75 and the next value above it get
  // different names in a failure message. The longest such text still fits in 32 characters.
  char text[32];
  std::snprintf(text, sizeof text, "%.17g", x);
  return text;
}

class BadInput : public ::testing::Test {
 protected:
  BadInput() : sim(ManualClock()) {}

  void SetUp() override { ASSERT_TRUE(motion.RCMInit(sim.PortPath().c_str())); }

  void TearDown() override {
    const auto faults = sim.Faults();
    // The streamed message is evaluated only when the expectation fails, so front() is not called
    // on an empty list.
    EXPECT_TRUE(faults.empty()) << "first fault: " << faults.front();
  }

  // The packets and the output of one call.
  std::vector<Bytes> Sent(const std::function<void()>& call, std::string& said) {
    // Drops the packets of RCMInit and of earlier calls, so the counts in the tests belong to this
    // call alone.
    sim.ClearPackets();
    testing::internal::CaptureStdout();
    call();
    said = testing::internal::GetCapturedStdout();
    return sim.Packets();
  }

  // Declared before `motion`, so the simulated port outlives the object that has it open.
  RcmSim::SimulatedRcm sim;
  RCMotion motion;
};

// Tries 23 by 23 values, 529 pairs. The size checks are assertions because the lines after them
// index into the packets and velocities.
TEST_F(BadInput, MoveSendsOnlyVelocitiesWithinTheLimit) {
  for (const double v : kSpecial) {
    for (const double w : kSpecial) {
      const std::string name = "Move(" + Text(v) + ", " + Text(w) + ")";
      std::string said;
      const auto packets = Sent([&] { motion.Move(v, w); }, said);
      ASSERT_EQ(packets.size(), 6u) << name;
      const auto velocities = VelocitiesOn(packets);
      ASSERT_EQ(velocities.size(), 2u) << name;
      const Velocity right = velocities[0];
      const Velocity left = velocities[1];
      EXPECT_EQ(right.axis, 0) << name;
      EXPECT_EQ(left.axis, 1) << name;
      for (const Velocity& sent : velocities) {
        // Widened to 64 bits first: the absolute value of INT32_MIN does not fit in 32.
        EXPECT_LE(std::abs(std::int64_t{sent.value}), kLimitValue)
            << name << " sent " << Hex(packets[2]) << " / " << Hex(packets[3]);
      }
      // One non-finite argument is enough to stop both wheels, and the stop goes out as ordinary
      // velocity packets with value 0, so the packet count stays six.
      if (!std::isfinite(v) || !std::isfinite(w)) {
        EXPECT_EQ(said, kMoveStops) << name;
        EXPECT_EQ(right.value, 0) << name;
        EXPECT_EQ(left.value, 0) << name;
        continue;
      }
      EXPECT_EQ(said, "") << name;
      // A wheel speed beyond the range of double still has its sign and exceeds the limit.
      const double rightSpeed = v + kHalfTrack * w;
      const double leftSpeed = v - kHalfTrack * w;
      // Each wheel turns the way it was asked to, or stands; the left motor is mirrored.
      EXPECT_GE(Sign(right.value) * Sign(rightSpeed), 0) << name;
      // Forward is negative on the left axis, so a correct direction gives a product of -1. A
      // speed too small for one raw unit, such as DBL_MIN, is sent as 0 and passes too.
      EXPECT_LE(Sign(left.value) * Sign(leftSpeed), 0) << name;
      // With v = 1e19 and w = 0 both wheels are over the limit, so at least one value has to be
      // kLimitValue in magnitude. At exactly 1.75 this check does not apply.
      if (std::fmax(std::fabs(rightSpeed), std::fabs(leftSpeed)) > 1.75) {
        EXPECT_EQ(std::max(std::abs(right.value), std::abs(left.value)), kLimitValue)
            << name << ": the faster wheel is not at the limit";
      }
    }
  }
}

TEST_F(BadInput, OneWheelSpeedsAreLimitedOrStopOnNaN) {
  struct Wheel {
    const char* name;
    void (RCMotion::*call)(double);
    int axis;
    int mirror;  // the left motor counts forward as negative
  };
  for (const Wheel wheel : {Wheel{"LeftWheel", &RCMotion::LeftWheel, 1, -1},
                            Wheel{"RightWheel", &RCMotion::RightWheel, 0, 1}}) {
    for (const double speed : kSpecial) {
      const std::string name = std::string(wheel.name) + "(" + Text(speed) + ")";
      std::string said;
      const auto packets = Sent([&] { (motion.*wheel.call)(speed); }, said);
      ASSERT_EQ(packets.size(), 5u) << name;
      const auto velocities = VelocitiesOn(packets);
      ASSERT_EQ(velocities.size(), 1u) << name;
      EXPECT_EQ(velocities[0].axis, wheel.axis) << name;
      const std::int32_t value = velocities[0].value;
      // Has to come first: NaN fails the comparison below and would reach the integer cast, which
      // is undefined for it. Infinity is limited here, not stopped as in Move: RightWheel(inf)
      // sends kLimitValue and LeftWheel(inf) sends its negative.
      if (std::isnan(speed)) {
        EXPECT_EQ(said, std::string(wheel.name) + ": speed is not a number; stopping the wheel.\n");
        EXPECT_EQ(value, 0) << name;
      } else if (std::fabs(speed) > 1.75) {
        EXPECT_EQ(said, "") << name;
        EXPECT_EQ(value, wheel.mirror * Sign(speed) * kLimitValue) << name;
      } else {
        EXPECT_EQ(said, "") << name;
        // The cast drops the fraction towards zero, so denormal speeds expect 0. Exactly 1.75 also
        // takes this branch.
        EXPECT_EQ(value, static_cast<std::int32_t>(wheel.mirror * kVelocityScale * speed)) << name;
      }
    }
  }
}

// Raw values bypass the speed limit, so the check is for equal bits and not for a range.
TEST_F(BadInput, RawVelocitiesGoOutExactlyAsAskedFor) {
  const std::uint32_t raw[] = {0,          1,          2878454,    0x7FFFFFFF,
                               0x80000000, 0x80000001, 0xDEADBEEF, 0xFFFFFFFF};
  struct RawCall {
    const char* name;
    void (RCMotion::*call)(std::uint32_t);
    bool negatedLeft;  // the left axis gets the two's complement negation
    bool left;
    bool right;
  };
  for (const RawCall c :
       {RawCall{"WheelSetVelocity", &RCMotion::WheelSetVelocity, true, true, true},
        RawCall{"LWheelSetVelocity", &RCMotion::LWheelSetVelocity, true, true, false},
        RawCall{"RWheelSetVelocity", &RCMotion::RWheelSetVelocity, false, false, true},
        RawCall{"WheelSetTurn", &RCMotion::WheelSetTurn, false, true, true}}) {
    for (const std::uint32_t value : raw) {
      const std::string name = std::string(c.name) + "(" + std::to_string(value) + ")";
      std::string said;
      const auto velocities = VelocitiesOn(Sent([&] { (motion.*c.call)(value); }, said));
      EXPECT_EQ(said, "") << name;
      std::vector<std::uint32_t> expected;
      // Unsigned subtraction wraps without overflow: 1 becomes 0xFFFFFFFF, 0xDEADBEEF becomes
      // 0x21524111, and 0x80000000 stays itself. The left value is expected first, the reverse of
      // Move's order.
      if (c.left) expected.push_back(c.negatedLeft ? 0u - value : value);
      if (c.right) expected.push_back(value);
      ASSERT_EQ(velocities.size(), expected.size()) << name;
      for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(static_cast<std::uint32_t>(velocities[i].value), expected[i]) << name;
      }
    }
  }
}

TEST_F(BadInput, OdometerRatesOutsideTheRangeAreRefusedAndHugeOnesPollBackToBack) {
  const char refusal[] =
      "OdometryInit: rate must be a positive number of updates per second with a period that "
      "fits in 32 bits; odometer left as it was.\n";
  // The tiny positive rates fail on the period: 1000 / 1e-9 is 1e12, far beyond 32 bits.
  const double refused[] = {0.0,     -0.0, -1.0,   -kInf,
                            kNaN,    1e-9, 1e-300, std::numeric_limits<double>::denorm_min(),
                            -DBL_MAX};
  for (const double rate : refused) {
    std::string said;
    const auto packets = Sent([&] { motion.OdometryInit(rate); }, said);
    EXPECT_EQ(said, refusal) << Text(rate);
    EXPECT_EQ(packets.size(), 0u) << Text(rate) << ": a refused rate started an odometer";
  }
  // Above 1000 per second the period is 0, however large the rate; 1000/inf is 0 too.
  for (const double rate : {1001.0, 1e9, 1e300, DBL_MAX, kInf}) {
    sim.ClearPackets();
    testing::internal::CaptureStdout();
    motion.OdometryInit(rate);
    // The odometer sends its queries after OdometryInit returns, so the test waits for twenty
    // packets instead of reading them at once. Capture ends after the wait and so covers the
    // polling too.
    const bool polls = sim.WaitForPackets(20, 10s);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << Text(rate);
    EXPECT_TRUE(polls) << Text(rate) << ": the odometer does not poll back to back";
  }
  // A pose of any value is kept as it was set.
  for (const double value : kSpecial) {
    motion.SetOdometry(value, -value, value);
    double x = 0;
    double y = 0;
    double theta = 0;
    motion.Position(x, y, theta);
    // NaN does not equal itself, so it is tested with isnan and the equality checks are kept for
    // the other values.
    EXPECT_EQ(std::isnan(x), std::isnan(value));
    if (!std::isnan(value)) {
      EXPECT_EQ(x, value);
      EXPECT_EQ(y, -value);
      EXPECT_EQ(theta, value);
    }
  }
}

TEST_F(BadInput, ExtremeEncoderVelocitiesGiveFiniteMotion) {
  const std::int32_t extremes[] = {INT32_MIN, -1, 0, 1, INT32_MAX};
  for (const std::int32_t right : extremes) {
    for (const std::int32_t left : extremes) {
      sim.SetActiveVelocity(0, right);
      sim.SetActiveVelocity(1, left);
      // Starting from NaN makes the finite check fail if the call leaves either value unwritten.
      double v = kNaN;
      double w = kNaN;
      motion.Velocity(v, w);
      EXPECT_TRUE(std::isfinite(v) && std::isfinite(w)) << right << " / " << left;
      // Converting to double before subtracting avoids integer overflow: INT32_MAX minus INT32_MIN
      // is 4294967295, which a double holds exactly. Because the left side counts down going
      // forward, right 1 and left -1 give 2 / kVelocityScale / 2, while equal raw values give 0.
      EXPECT_DOUBLE_EQ(v, (static_cast<double>(right) - left) / kVelocityScale / 2)
          << right << " / " << left;
    }
  }
}

}  // namespace
