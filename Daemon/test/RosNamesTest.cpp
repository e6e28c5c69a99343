/*
 * Pins the small conversions that turn a robot's settings and motion into ROS 2 terms: topic and
 * frame names, the domain number, yaw to and from quaternions, and covariance arrays. Literal
 * inputs go in and literal results are compared, with tables where there are many cases. The tests
 * share no state, so their order doesn't matter. The two yaw conversions also meet in a round
 * trip, so they must agree on axis and sign.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>

#include "ros/RosNames.h"

namespace Rovikd::Ros {
namespace {

TEST(RosNames, TopicsAndFramesTakeTheNamespace) {
  EXPECT_EQ(TopicPrefix(""), "rt/");
  EXPECT_EQ(TopicPrefix("lab/r1"), "rt/lab/r1/");
  EXPECT_EQ(FrameName("", "odom"), "odom");
  EXPECT_EQ(FrameName("r1", "base_link"), "r1/base_link");
}

// Null and empty both give domain 0, and 232 is the last number taken. The whole text has to be
// digits: "4x" is not read as 4, nor is the blank in " 1" skipped. The twenty nines exceed 64 bits
// and must throw, not wrap into range.
TEST(RosNames, DomainIdAsRos2ReadsIt) {
  EXPECT_EQ(DomainId(nullptr), 0u);
  EXPECT_EQ(DomainId(""), 0u);
  EXPECT_EQ(DomainId("42"), 42u);
  EXPECT_EQ(DomainId("232"), 232u);
  for (const char* bad : {"233", "-1", "4x", " 1", "99999999999999999999"}) {
    EXPECT_THROW(DomainId(bad), std::invalid_argument) << bad;
  }
}

TEST(RosNames, YawQuaternionTurnsAboutZ) {
  // The expected values are z = sin(yaw/2) and w = cos(yaw/2), so a quarter turn gives sqrt(0.5)
  // for both.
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

TEST(RosNames, YawOfAQuaternionIsItsHeadingOnceNormalised) {
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    Quaternion q;
    std::optional<double> yaw;
  } cases[] = {
      {{0, 0, 0, 1}, 0.0},
      {{0, 0, std::sqrt(0.5), std::sqrt(0.5)}, M_PI / 2},
      {{0, 0, 2, 2}, M_PI / 2},  // not normalised: its direction counts
      {{0, 0, -0.5, 0.5}, -M_PI / 2},
      {{0, 0, 1, 0}, M_PI},
      {{0, 0, 0, 0}, std::nullopt},  // no direction at all
      {{0, 0, 1e-9, 0}, std::nullopt},
      {{0, 0, NAN, 1}, std::nullopt},
      {{inf, 0, 0, 1}, std::nullopt},
      {{1e200, 0, 1e200, 0}, std::nullopt},  // its norm overflows
  };
  for (const auto& c : cases) {
    const std::optional<double> yaw = YawOf(c.q);
    // An ASSERT, since the lines below dereference the result and an empty optional must end the
    // test first.
    ASSERT_EQ(yaw.has_value(), c.yaw.has_value()) << c.q.x << " " << c.q.z << " " << c.q.w;
    if (!c.yaw) continue;
    // As angles: pi and -pi are one heading.
    EXPECT_NEAR(std::cos(*yaw), std::cos(*c.yaw), 1e-12) << c.q.z;
    EXPECT_NEAR(std::sin(*yaw), std::sin(*c.yaw), 1e-12) << c.q.z;
  }
  // Compared as plain numbers, which works because these yaws lie between -pi and pi.
  for (const double yaw : {0.3, -2.5, 3.0}) EXPECT_NEAR(*YawOf(YawQuaternion(yaw)), yaw, 1e-12);
}

TEST(RosNames, FramesTakeThePrefixOrTheNamespace) {
  const struct {
    std::optional<std::string> prefix;
    const char* robotNamespace;
    const char *odom, *base;
  } cases[] = {
      {std::nullopt, "", "odom", "base_link"},
      {std::nullopt, "lab/r1", "lab/r1/odom", "lab/r1/base_link"},
      {std::string(""), "lab/r1", "odom", "base_link"},  // Nav2's many robots: plain frames
      {std::string("x_"), "r1", "x_odom", "x_base_link"},
  };
  for (const auto& c : cases) {
    Conventions given;
    // A prefix that is set wins over the namespace, even when it is empty; only nullopt falls back
    // to the namespace. The prefix is joined as it stands, while the namespace gets a slash.
    given.framePrefix = c.prefix;
    const Conventions robot = ForRobot(given, c.robotNamespace);
    EXPECT_EQ(robot.odomFrame, c.odom);
    EXPECT_EQ(robot.baseFrame, c.base);
  }
  EXPECT_EQ(PoseVariance(1, 2, 3), (std::array<double, 6>{1, 2, 1e6, 1e6, 1e6, 3}));
  EXPECT_EQ(TwistVariance(1, 2), (std::array<double, 6>{1, 1, 1e6, 1e6, 1e6, 2}));
  EXPECT_EQ(PoseVariance(1e-3, 1e-3, 1e-2), kPoseVariance);
  EXPECT_EQ(TwistVariance(1e-3, 1e-2), kTwistVariance);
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
}  // namespace Rovikd::Ros
