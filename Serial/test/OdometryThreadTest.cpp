// The odometer's period and its arc update, without a thread or a device.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "OdometryThread.h"

using RovikSerialWrapper::OdometryThread;

namespace {

TEST(OdometryPeriod, IsThePauseInWholeMilliseconds) {
  struct Case {
    double rate;
    std::int32_t periodMs;
  };
  for (const Case& c : {Case{20, 50}, Case{3, 333}, Case{1500, 0}, Case{1000, 1}, Case{0.5, 2000},
                        Case{1000.0 / 2147483647.0, 2147483647}}) {
    ASSERT_TRUE(OdometryThread::PeriodFor(c.rate).has_value()) << c.rate;
    EXPECT_EQ(*OdometryThread::PeriodFor(c.rate), c.periodMs) << c.rate;
    EXPECT_EQ(OdometryThread(nullptr, c.rate).PeriodMs(), c.periodMs) << c.rate;
  }
  for (double rate : {0.0, -1.0, std::numeric_limits<double>::quiet_NaN(),
                      std::numeric_limits<double>::infinity(), 1000.0 / 4294967296.0}) {
    EXPECT_FALSE(OdometryThread::PeriodFor(rate).has_value()) << rate;
  }
}

TEST(OdometryArc, MatchesTheSecondOrderArcModel) {
  constexpr double c = 6.13591796875e-06;
  constexpr double b = 0.3429;
  // Right wheel 3000 counts, left 1000: an arc to the left.
  OdometryThread odometer(nullptr, 10);
  odometer.SetPose(1.0, 2.0, 0.5);
  odometer.Advance(3000, 1000);
  const double s = 4000 * c;
  const double t = 2000 * c;
  const double along = s / 2 * (1 - t * t / (6 * b * b));
  const double dTheta = t / b;
  const double across = s * dTheta / 4;
  double x = 0;
  double y = 0;
  double theta = 0;
  odometer.GetPose(x, y, theta);
  EXPECT_DOUBLE_EQ(x, 1.0 + std::cos(0.5) * along - std::sin(0.5) * across);
  EXPECT_DOUBLE_EQ(y, 2.0 + std::sin(0.5) * along + std::cos(0.5) * across);
  EXPECT_DOUBLE_EQ(theta, 0.5 + dTheta);

  // The exact arc of the same wheel paths agrees to third order in the angle.
  const double d = s / 2;
  EXPECT_NEAR(along, d * std::sin(dTheta) / dTheta, d * std::pow(dTheta, 4));
  EXPECT_NEAR(across, d * (1 - std::cos(dTheta)) / dTheta, d * std::pow(dTheta, 3));
}

}  // namespace
