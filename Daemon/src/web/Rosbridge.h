// The part of the rosbridge v2 protocol that rovikd speaks on its WebSocket,
// apart from the socket: one connection's requests checked and turned into a
// command for the core or a status reply, its subscriptions and their
// throttles, and the robot's state as rosbridge's JSON. ROS 2's names and
// layout throughout, as roslibjs and the rosbridge dashboards expect them.
//   in:  advertise, unadvertise, publish  on T/cmd_vel (geometry_msgs/Twist or
//                                         TwistStamped) and
//                                         T/set_pose (geometry_msgs/PoseWithCovarianceStamped)
//   out: subscribe, unsubscribe           on T/odom (nav_msgs/Odometry) and
//                                         T/diagnostics (diagnostic_msgs/DiagnosticArray),
//                                         and those AddPublished names (the sensor board's)
//   call_service                          rosapi's listing services (Rosapi.h)
// where T is "" or "/NS". Anything else is answered with a status of level
// "error" and changes nothing.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "LinkDiagnostics.h"
#include "RobotCore.h"

namespace Rovikd::Web {

struct Topics {
  std::string cmdVel, odom, diagnostics, setPose;
  Ros::Conventions ros;  // frames and covariances, as the DDS front end has them
  // Where a set_pose goes; none refuses it.
  std::function<void(const PlanarPose&)> poseSetter;
  std::string tf;  // served over Foxglove's protocol only
};
// "/cmd_vel", ... for no namespace, "/NS/cmd_vel", ... otherwise, with the
// conventions' frames for the robot under `robotNamespace`; set_pose refused.
Topics TopicsFor(const std::string& robotNamespace, const Ros::Conventions& ros = {});
// The robot's: its frames and covariances, and its SetPose for set_pose.
Topics TopicsFor(RobotCore& robot);

struct Twist {
  double v = 0.0;  // linear.x, m/s
  double w = 0.0;  // angular.z, rad/s
  // A TwistStamped's header.stamp, which the server checks against the command
  // time-out; none for a plain Twist and for a zero stamp, which means now.
  std::optional<std::chrono::system_clock::time_point> stamp;
};

class RosbridgeSession {
 public:
  using Clock = std::chrono::steady_clock;
  // Subscriptions a connection may hold at once, counted by their ids.
  static constexpr std::size_t kMaxSubscriptions = 16;
  // The longest throttle_rate taken, in milliseconds: an hour.
  static constexpr double kMaxThrottleMs = 3600e3;

  explicit RosbridgeSession(Topics names) : topics(std::move(names)) {}

  struct Outcome {
    std::optional<Twist> drive;        // a command for the core
    std::optional<std::string> reply;  // a status message to send back
    std::string refusal;               // why it was refused, for the log; empty when taken
    bool atLimit = false;              // refused at the connection's limit, not for a mistake
  };
  // One text message from the client.
  Outcome Receive(std::string_view text);

  // Lets the client subscribe to `topic` too, of one of `types` (the sensor board's).
  void AddPublished(const std::string& topic, std::vector<std::string> types) {
    published[topic] = std::move(types);
  }

  // Whether a message on `topic` goes to this client at `now`: subscribed, and
  // the throttle's interval since the last one it got. Counts it as sent.
  bool Due(const std::string& topic, Clock::time_point now);

 private:
  struct Subscription {
    std::map<std::string, double> throttles;  // by subscriber id, milliseconds
    std::optional<Clock::time_point> lastSent;
  };
  Outcome Subscribe(const std::string& topic, const std::string& id, double throttleMs);
  std::size_t SubscriptionCount() const;

  Topics topics;
  std::map<std::string, Subscription> subscriptions;
  std::set<std::string> advertised;
  std::map<std::string, std::vector<std::string>> published;  // more topics, their types
};

// A status of level "error", with the request's id when it had one.
std::string StatusError(const std::string& message, const std::string& id = {});
// A publish of T/odom with `sample`, as ROS 2's rosbridge writes nav_msgs/msg/Odometry.
std::string OdometryMessage(const Topics& topics, const OdometrySample& sample);
// A publish of T/diagnostics with the line's level, summary and `values`.
std::string DiagnosticsMessage(const Topics& topics, const LinkHealth& health,
                               const std::vector<DiagnosticValue>& values,
                               std::chrono::system_clock::time_point stamp);

}  // namespace Rovikd::Web
