/*
 * Builds ROS 2 topic and frame names, reads the domain number, and converts between headings and
 * quaternions and from variances to covariance matrices. The functions keep no state. Bad text
 * from the user is answered with std::invalid_argument, whereas a quaternion without a usable
 * heading gives an empty optional.
 */
#include "RosNames.h"

#include <cmath>
#include <stdexcept>

namespace Rovikd::Ros {

namespace {

// ROS 2 maps a domain to UDP ports; above 232 they leave the valid range.
constexpr unsigned kMaxDomainId = 232;
// Below it, a quaternion's direction is rounding noise, not a heading.
constexpr double kMinQuaternionNorm = 1e-6;
constexpr std::size_t kMaxFrameLength = 256;

}  // namespace

std::string TopicPrefix(const std::string& robotNamespace) {
  return robotNamespace.empty() ? "rt/" : "rt/" + robotNamespace + "/";
}

std::string FrameName(const std::string& robotNamespace, const std::string& frame) {
  return robotNamespace.empty() ? frame : robotNamespace + "/" + frame;
}

unsigned DomainId(const char* variable) {
  if (variable == nullptr || *variable == '\0') return 0;
  unsigned long value = 0;
  const std::string text = variable;
  for (const char c : text) {
    // Testing `value` before it is multiplied keeps a long row of digits from overflowing: "2330"
    // stops at its last digit, with 233 reached. Signs and spaces are refused, leading zeros
    // accepted.
    if (c < '0' || c > '9' || value > kMaxDomainId) {
      value = kMaxDomainId + 1;
      break;
    }
    value = value * 10 + static_cast<unsigned long>(c - '0');
  }
  if (value > kMaxDomainId) {
    throw std::invalid_argument("ROS_DOMAIN_ID must be a whole number from 0 to 232, not '" + text +
                                "'; set it as for the other ROS 2 nodes, or unset it for 0");
  }
  return static_cast<unsigned>(value);
}

Quaternion YawQuaternion(double yaw) { return {0.0, 0.0, std::sin(yaw / 2), std::cos(yaw / 2)}; }

// Scales to unit length first, so (0, 0, 1, 1) gives a quarter turn, about 1.5708. Roll and pitch
// are dropped; the result lies between -pi and pi.
std::optional<double> YawOf(const Quaternion& q) {
  if (!std::isfinite(q.x) || !std::isfinite(q.y) || !std::isfinite(q.z) || !std::isfinite(q.w)) {
    return std::nullopt;
  }
  const double norm = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
  // Finite parts can still overflow when squared, 1e200 for one, hence the second test.
  if (!std::isfinite(norm) || norm < kMinQuaternionNorm) return std::nullopt;
  const double x = q.x / norm, y = q.y / norm, z = q.z / norm, w = q.w / norm;
  return std::atan2(2 * (w * z + x * y), 1 - 2 * (y * y + z * z));
}

std::array<double, 6> PoseVariance(double x, double y, double yaw) {
  std::array<double, 6> variance = kPoseVariance;
  variance[0] = x;
  variance[1] = y;
  variance[5] = yaw;
  return variance;
}

std::array<double, 6> TwistVariance(double v, double w) {
  std::array<double, 6> variance = kTwistVariance;
  // Sideways speed gets the variance of the forward speed, as in kTwistVariance.
  variance[0] = variance[1] = v;
  variance[5] = w;
  return variance;
}

std::array<double, 36> DiagonalCovariance(const std::array<double, 6>& variances) {
  std::array<double, 36> matrix{};
  // The diagonal lies 7 apart in row-major order: 0, 7, 14 and so on to 35.
  for (std::size_t i = 0; i < variances.size(); ++i) matrix[i * 6 + i] = variances[i];
  return matrix;
}

// An explicit prefix wins, even an empty one; otherwise robot "r1" gets "r1/odom". `appliedPrefix`
// keeps the choice for frames named later, such as "r1/ir_0". Pass the names as given, not an
// earlier result, or the namespace is put in front twice.
Conventions ForRobot(const Conventions& given, const std::string& robotNamespace) {
  Conventions robot = given;
  const std::string prefix = given.framePrefix        ? *given.framePrefix
                             : robotNamespace.empty() ? ""
                                                      : robotNamespace + "/";
  robot.odomFrame = prefix + given.odomFrame;
  robot.baseFrame = prefix + given.baseFrame;
  robot.framePrefix = std::nullopt;
  robot.appliedPrefix = prefix;
  return robot;
}

void CheckFrame(const std::string& what, const std::string& frame) {
  // The test for empty comes first because front() needs a character.
  bool valid = !frame.empty() && frame.size() <= kMaxFrameLength && frame.front() != '/';
  for (const char c : frame) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '_' || c == '-' || c == '.' || c == '/';
    valid = valid && plain;
  }
  if (!valid) {
    throw std::invalid_argument(
        what + " wants a frame name such as 'odom' or 'r1/base_link' (up to " +
        std::to_string(kMaxFrameLength) +
        " letters, digits and '_-./', not starting with '/'), not '" + frame + "'");
  }
}

}  // namespace Rovikd::Ros
