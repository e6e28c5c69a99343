// How ROS 2 names what rovikd publishes: topics as DDS sees them, frames,
// the domain, and the values that go with an odometry message.
#pragma once

#include <array>
#include <string>

namespace Rovikd::Dds {

// "rt/" for no namespace, "rt/NS/" otherwise: ROS 2 puts its topics under "rt/".
std::string TopicPrefix(const std::string& robotNamespace);
// "odom" or "NS/odom", and the same for "base_link".
std::string FrameName(const std::string& robotNamespace, const std::string& frame);

// ROS_DOMAIN_ID as ROS 2 reads it: unset or empty is 0; otherwise a whole
// number from 0 to 232. Throws std::invalid_argument with the reason.
unsigned DomainId(const char* variable);

struct Quaternion {
  double x = 0.0, y = 0.0, z = 0.0, w = 1.0;
};
// The rotation by `yaw` radians about z: the robot's heading in the odom frame.
Quaternion YawQuaternion(double yaw);

// Row-major 6x6 covariances over (x, y, z, roll, pitch, yaw), diagonal only.
// The pose: a few centimetres in x and y and a few degrees of heading after a
// short run; z, roll and pitch are not measured (a planar robot), so huge.
constexpr std::array<double, 6> kPoseVariance = {1e-3, 1e-3, 1e6, 1e6, 1e6, 1e-2};
// The twist, in the robot's frame: sideways speed is zero by the wheels'
// constraint, so it is as certain as the forward speed; z, roll and pitch
// rates are not measured.
constexpr std::array<double, 6> kTwistVariance = {1e-3, 1e-3, 1e6, 1e6, 1e6, 1e-2};

std::array<double, 36> DiagonalCovariance(const std::array<double, 6>& variances);

}  // namespace Rovikd::Dds
