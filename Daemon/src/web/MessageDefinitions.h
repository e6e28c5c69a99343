// The ROS 2 message definitions of the types rovikd serves, as a client that
// decodes them wants them: the type's .msg text, then each type it uses after
// a line of 80 '=' and "MSG: package/Type", as rosapi's full text and the
// ros2msg schemas of Foxglove's protocol give them.
#pragma once

#include <string>
#include <string_view>

namespace Rovikd::Web {

constexpr std::string_view kTwistType = "geometry_msgs/msg/Twist";
constexpr std::string_view kTwistStampedType = "geometry_msgs/msg/TwistStamped";
constexpr std::string_view kOdometryType = "nav_msgs/msg/Odometry";
constexpr std::string_view kTfType = "tf2_msgs/msg/TFMessage";
constexpr std::string_view kDiagnosticsType = "diagnostic_msgs/msg/DiagnosticArray";
// The sensor board's: ir/raw and ir/N.
constexpr std::string_view kUInt8MultiArrayType = "std_msgs/msg/UInt8MultiArray";
constexpr std::string_view kRangeType = "sensor_msgs/msg/Range";

// The full definition of `type` ("pkg/msg/Type"); empty for a type rovikd does not serve.
std::string FullDefinition(std::string_view type);

}  // namespace Rovikd::Web
