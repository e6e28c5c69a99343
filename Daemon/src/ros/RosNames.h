// How ROS 2 names and lays out what rovikd serves, whichever front end serves
// it: topics as DDS sees them, frames, the domain, the heading as a
// quaternion and the covariances that go with an odometry message.
#pragma once

#include <array>
#include <optional>
#include <string>

namespace Rovikd::Ros {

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
// The yaw of `q` once normalised (the rotation about z that its heading
// gives); none when a component is not finite or its norm is too small to
// divide by.
std::optional<double> YawOf(const Quaternion& q);

// Row-major 6x6 covariances over (x, y, z, roll, pitch, yaw), diagonal only.
// The pose: a few centimetres in x and y and a few degrees of heading after a
// short run; z, roll and pitch are not measured (a planar robot), so huge.
constexpr std::array<double, 6> kPoseVariance = {1e-3, 1e-3, 1e6, 1e6, 1e6, 1e-2};
// The twist, in the robot's frame: sideways speed is zero by the wheels'
// constraint, so it is as certain as the forward speed; z, roll and pitch
// rates are not measured.
constexpr std::array<double, 6> kTwistVariance = {1e-3, 1e-3, 1e6, 1e6, 1e6, 1e-2};
// The pose's diagonal with x, y and yaw given, the rest unmeasured as above.
std::array<double, 6> PoseVariance(double x, double y, double yaw);
// The twist's diagonal with forward (and so sideways) speed and turn rate given.
std::array<double, 6> TwistVariance(double v, double w);

std::array<double, 36> DiagonalCovariance(const std::array<double, 6>& variances);

// What a robot's odometry says of itself: its frames, whether it sends the
// transform too, and the covariances.
struct Conventions {
  std::string odomFrame = "odom";
  std::string baseFrame = "base_link";
  // Put before both frames; none: "NS/" for a robot with a namespace, "" without.
  std::optional<std::string> framePrefix;
  // What ForRobot put before the robot's frames, for frames of its own (its sensors').
  std::string appliedPrefix;
  bool tf = true;
  std::array<double, 6> poseVariance = kPoseVariance;
  std::array<double, 6> twistVariance = kTwistVariance;
};
// `given` for the robot under `robotNamespace`: the prefix applied to the frames.
Conventions ForRobot(const Conventions& given, const std::string& robotNamespace);

// The distributions whose layouts differ on the wire: the GID's size (24
// bytes in Humble, 16 from Iron on) and the command type Nav2 sends by
// default (TwistStamped from Kilted on).
enum class Distro { Humble, Jazzy, Kilted };
// What cmd_vel is read as: what its publishers announce, or one type.
enum class CmdVelType { Auto, Twist, Stamped };

// A frame name as tf2 takes one: letters, digits and "_-./", not starting
// with "/" (tf2 drops it) and not empty. Throws std::invalid_argument.
void CheckFrame(const std::string& what, const std::string& frame);

}  // namespace Rovikd::Ros
