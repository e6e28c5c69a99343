/*
 * Turns namespaces, the domain variable and headings into the form ROS 2 expects. The DDS and web
 * front ends share the frame, quaternion and covariance functions, so both describe a reading
 * alike.
 */
#include "RosNames.h"

#include <cmath>
#include <stdexcept>

namespace Rovikd::Dds {

namespace {

// ROS 2 maps a domain to UDP ports; above 232 they leave the valid range.
constexpr unsigned kMaxDomainId = 232;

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
    // Testing the value before the next digit keeps long input from overflowing: "2330" reaches
    // 233 and stops at the last 0.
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

// A quaternion holds half the angle: a quarter turn gives z and w of about 0.707.
Quaternion YawQuaternion(double yaw) { return {0.0, 0.0, std::sin(yaw / 2), std::cos(yaw / 2)}; }

std::array<double, 36> DiagonalCovariance(const std::array<double, 6>& variances) {
  std::array<double, 36> matrix{};
  // Row i, column i: the heading's variance, i = 5, lands at index 35.
  for (std::size_t i = 0; i < variances.size(); ++i) matrix[i * 6 + i] = variances[i];
  return matrix;
}

}  // namespace Rovikd::Dds
