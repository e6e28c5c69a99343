/*
 * Checks the small conversions that fit the daemon's data to ROS 2: topic and frame names, the
 * domain number, a yaw as a quaternion and a covariance as a flat matrix.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

#include "dds/RosNames.h"

namespace Rovikd::Dds {
namespace {

TEST(RosNames, TopicsAndFramesTakeTheNamespace) {
  EXPECT_EQ(TopicPrefix(""), "rt/");
  EXPECT_EQ(TopicPrefix("lab/r1"), "rt/lab/r1/");
  EXPECT_EQ(FrameName("", "odom"), "odom");
  EXPECT_EQ(FrameName("r1", "base_link"), "r1/base_link");
}

TEST(RosNames, DomainIdAsRos2ReadsIt) {
  EXPECT_EQ(DomainId(nullptr), 0u);
  EXPECT_EQ(DomainId(""), 0u);
  EXPECT_EQ(DomainId("42"), 42u);
  EXPECT_EQ(DomainId("232"), 232u);
  // DDS derives its UDP ports as 7400 + 250 * domain: 232 gives 65400, while 233 would give 65650,
  // past the last port.
  for (const char* bad : {"233", "-1", "4x", " 1", "99999999999999999999"}) {
    EXPECT_THROW(DomainId(bad), std::invalid_argument) << bad;
  }
}

TEST(RosNames, YawQuaternionTurnsAboutZ) {
  // The quaternion holds half the angle: a yaw of pi/2 gives z = sin(pi/4), the root of 0.5.
  const struct {
    double yaw;
    double z, w;
  } cases[] = {
      {0.0, 0.0, 1.0},
      {M_PI / 2, std::sqrt(0.5), std::sqrt(0.5)},
      {M_PI, 1.0, 0.0},
      {-M_PI / 2, -std::sqrt(0.5), std::sqrt(0.5)},
  };
  for (const auto& c : cases) {
    const Quaternion q = YawQuaternion(c.yaw);
    EXPECT_EQ(q.x, 0.0);
    EXPECT_EQ(q.y, 0.0);
    EXPECT_NEAR(q.z, c.z, 1e-12) << c.yaw;
    EXPECT_NEAR(q.w, c.w, 1e-12) << c.yaw;
  }
}

TEST(RosNames, CovarianceIsDiagonalRowMajor) {
  const auto matrix = DiagonalCovariance({1, 2, 3, 4, 5, 6});
  for (std::size_t row = 0; row < 6; ++row) {
    for (std::size_t column = 0; column < 6; ++column) {
      // Row 2, column 2 is element 14 and holds 3.
      EXPECT_EQ(matrix[row * 6 + column], row == column ? static_cast<double>(row + 1) : 0.0)
          << row << "," << column;
    }
  }
}

}  // namespace
}  // namespace Rovikd::Dds
