// A caller written as Windows programs call the driver: plain long and
// unsigned long, 32 bits there, for the raw values.
#include <gtest/gtest.h>

#include "RcmSim/SimulatedRcm.h"
#include "RovikDrive/RCMotion.h"

namespace {

TEST(LongCaller, RawValuesTravelAsLongAndUnsignedLong) {
  static_assert(sizeof(long) == 4, "long is 32 bits on Windows");
  RcmSim::SimulatedRcm sim;
  RovikSerialWrapper::RCMotion robot;
  ASSERT_TRUE(robot.RCMInit(sim.PortPath().c_str()));
  sim.SetEncoderPosition(0, -2);
  sim.SetEncoderPosition(1, 2147483647);
  long r = 0;
  long l = 0;
  robot.EncoderPosition(r, l);
  EXPECT_EQ(r, -2L);
  EXPECT_EQ(l, 2147483647L);
  unsigned long v = 0xFFFFFFFFul;
  robot.RWheelSetVelocity(v);
  robot.WheelUpdate();
  EXPECT_EQ(sim.ActiveVelocity(0), -1);
}

}  // namespace
