/*
 * Speaks the rosbridge JSON protocol for one client session and builds the messages sent to it.
 * Receive parses a text, checks it field by field with the helpers above it, and returns a
 * velocity command, a reply, or a refusal with its reason; a pose goes straight to the poseSetter
 * instead. The helpers report bad input by throwing Refused, which Receive turns into an error
 * status. Subscribe records a throttle for each subscription id, and Due reads these to decide
 * whether a topic's message may go out now. OdometryMessage and DiagnosticsMessage only format
 * what they are given and do not look at subscriptions.
 */
#include "Rosbridge.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <nlohmann/json.hpp>

#include "LinkDiagnostics.h"
#include "ros/RosNames.h"
#include "web/Rosapi.h"

namespace Rovikd::Web {

namespace {

using nlohmann::json;

// A request that cannot be taken: the reason goes back in a status.
struct Refused {
  // This type does not derive from std::exception, so a handler must name it, as the one in
  // Receive does. Call the helpers that throw it from inside that try block.
  std::string reason;
};

// The type tables list both spellings a client may send, with and without "/msg/". Matching is
// exact, so a new spelling has to be added here.
constexpr std::array<const char*, 4> kTwistTypes = {
    "geometry_msgs/Twist", "geometry_msgs/msg/Twist", "geometry_msgs/TwistStamped",
    "geometry_msgs/msg/TwistStamped"};
constexpr std::array<const char*, 2> kPoseTypes = {"geometry_msgs/PoseWithCovarianceStamped",
                                                   "geometry_msgs/msg/PoseWithCovarianceStamped"};
constexpr std::array<const char*, 2> kOdometryTypes = {"nav_msgs/Odometry",
                                                       "nav_msgs/msg/Odometry"};
constexpr std::array<const char*, 2> kDiagnosticsTypes = {"diagnostic_msgs/DiagnosticArray",
                                                          "diagnostic_msgs/msg/DiagnosticArray"};

template <std::size_t N>
bool OneOf(const std::string& type, const std::array<const char*, N>& types) {
  // `type` is a std::string, so == compares the characters and not the pointers.
  return std::any_of(types.begin(), types.end(), [&](const char* t) { return type == t; });
}

// Every field of `object` must be one of `known`: a misspelt field would
// otherwise be ignored without the sender learning it.
void OnlyFields(const json& object, std::initializer_list<const char*> known,
                const std::string& where) {
  // Callers make sure `object` is a JSON object first. The first unknown key ends the check, so a
  // message with several misspelt fields is refused for one of them at a time.
  for (const auto& item : object.items()) {
    if (std::none_of(known.begin(), known.end(), [&](const char* k) { return item.key() == k; })) {
      throw Refused{"unknown field '" + item.key() + "' in " + where};
    }
  }
}

// Fetches a required string. An empty string passes; a missing field and one of another type are
// refused with different reasons.
std::string Text(const json& request, const char* field, const std::string& op) {
  const auto found = request.find(field);
  if (found == request.end()) throw Refused{op + " needs a '" + field + "' field"};
  if (!found->is_string())
    throw Refused{std::string("'") + field + "' of " + op + " must be a string"};
  return found->get<std::string>();
}

std::optional<std::string> OptionalText(const json& request, const char* field,
                                        const std::string& op) {
  // Only a missing field counts as left out. A field present as null goes on to Text and is
  // refused there as not a string.
  if (!request.contains(field)) return std::nullopt;
  return Text(request, field, op);
}

// Checks the shape and returns nothing, since the callers have no use for the value itself.
void CheckBool(const json& request, const char* field, const std::string& op) {
  const auto found = request.find(field);
  if (found != request.end() && !found->is_boolean()) {
    throw Refused{std::string("'") + field + "' of " + op + " must be true or false"};
  }
}

// A count or time in milliseconds, from 0 to `high`.
double Amount(const json& request, const char* field, const std::string& op, double high) {
  const auto found = request.find(field);
  if (found == request.end()) return 0.0;
  // Written as !(x >= 0) rather than x < 0 so that a NaN would be refused too. Fractions pass, and
  // `high` itself is allowed. The type test comes first because get<double>() throws a json
  // exception on a string, which Receive's outer handler does not catch.
  if (!found->is_number() || !(found->get<double>() >= 0.0) || found->get<double>() > high) {
    throw Refused{std::string("'") + field + "' of " + op + " must be a number from 0 to " +
                  Format("%g", high)};
  }
  return found->get<double>();
}

// A geometry_msgs/Vector3; fields left out are 0, as rosbridge fills them.
std::array<double, 3> Vector3(const json& twist, const char* field) {
  // Starts as three zeros, so a missing vector or a missing axis needs no further handling: {"x":
  // 0.2} gives 0.2, 0, 0.
  std::array<double, 3> values{};
  const auto found = twist.find(field);
  if (found == twist.end()) return values;
  const std::string where = std::string("msg.") + field;
  if (!found->is_object()) throw Refused{where + " must be an object with x, y and z"};
  OnlyFields(*found, {"x", "y", "z"}, where);
  const char* axes[] = {"x", "y", "z"};
  for (std::size_t i = 0; i < values.size(); ++i) {
    const auto axis = found->find(axes[i]);
    if (axis == found->end()) continue;
    if (!axis->is_number()) throw Refused{where + "." + axes[i] + " must be a number"};
    values[i] = axis->get<double>();
  }
  return values;
}

// A builtin_interfaces/Time; fields left out are 0.
std::optional<std::chrono::system_clock::time_point> StampOf(const json& header) {
  // Returns nothing both for a header without a stamp and for a zero stamp, so the caller handles
  // these two alike. The frame_id is checked to be a string and then dropped.
  OnlyFields(header, {"stamp", "frame_id"}, "msg.header");
  if (const auto frame = header.find("frame_id"); frame != header.end() && !frame->is_string()) {
    throw Refused{"msg.header.frame_id must be a string"};
  }
  const auto stamp = header.find("stamp");
  if (stamp == header.end()) return std::nullopt;
  if (!stamp->is_object()) throw Refused{"msg.header.stamp must be an object with sec and nanosec"};
  OnlyFields(*stamp, {"sec", "nanosec"}, "msg.header.stamp");
  // One table gives name, limits and default for both parts. The values are held in 64 bits
  // because nanosec goes up to 4294967295, past what a signed 32-bit number holds.
  struct Part {
    const char* name;
    std::int64_t low, high;
    std::int64_t value = 0;
  } parts[] = {{"sec", INT32_MIN, INT32_MAX}, {"nanosec", 0, UINT32_MAX}};
  for (Part& part : parts) {
    const auto found = stamp->find(part.name);
    if (found == stamp->end()) continue;
    // Unsigned JSON numbers past INT64_MAX are out of range of both.
    const bool whole = found->is_number_integer() &&
                       (!found->is_number_unsigned() || found->get<std::uint64_t>() <= INT64_MAX);
    // `whole` has to be tested first, since the reads after it are meaningful only for an integer
    // that fits 64 signed bits. A number written as 10.0 is a float to the parser and is refused
    // like 10.5.
    if (!whole || found->get<std::int64_t>() < part.low || found->get<std::int64_t>() > part.high) {
      throw Refused{std::string("msg.header.stamp.") + part.name + " must be a whole number from " +
                    std::to_string(part.low) + " to " + std::to_string(part.high)};
    }
    part.value = found->get<std::int64_t>();
  }
  // A zero stamp means now, as diff_drive_controller takes it.
  if (parts[0].value == 0 && parts[1].value == 0) return std::nullopt;
  // Nanoseconds of a second or more carry over: sec 10 with nanosec 1500000000 is 11.5 s after the
  // epoch. The sum cannot overflow, as the largest sec is about 2.1e18 ns and 64 bits hold about
  // 9.2e18. The cast is needed because the system clock's tick differs between platforms.
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::seconds(parts[0].value) + std::chrono::nanoseconds(parts[1].value)));
}

// A geometry_msgs/Twist, or a TwistStamped ({header, twist}) with its stamp.
Twist TwistOf(const json& msg, const std::string& topic) {
  // The shape of the message decides, not the type named in an advertise: either field makes it a
  // stamped one.
  const bool stamped = msg.contains("header") || msg.contains("twist");
  const json* twist = &msg;
  std::optional<std::chrono::system_clock::time_point> stamp;
  if (stamped) {
    // From here on linear or angular beside the header is an unknown field, so a mix of the two
    // forms is refused.
    OnlyFields(msg, {"header", "twist"}, "msg of " + topic);
    if (const auto header = msg.find("header"); header != msg.end()) {
      if (!header->is_object())
        throw Refused{"msg.header must be an object with stamp and frame_id"};
      stamp = StampOf(*header);
    }
    const auto inner = msg.find("twist");
    if (inner != msg.end() && !inner->is_object()) {
      throw Refused{"msg.twist must be an object with linear and angular"};
    }
    // Static because `twist` still points at it after this block ends. A stamped message with no
    // twist is read as an empty one, so both speeds come out as 0.
    static const json none = json::object();
    twist = inner != msg.end() ? &*inner : &none;
  }
  OnlyFields(*twist, {"linear", "angular"}, stamped ? "msg.twist" : "msg of " + topic);
  // All six components are checked to be numbers although two are used, so a malformed angular.x
  // still refuses the whole message.
  const auto linear = Vector3(*twist, "linear");
  const auto angular = Vector3(*twist, "angular");
  // The wheels can only go forward and turn; the other fields mean nothing here.
  return Twist{linear[0], angular[2], stamp};
}

// x, y and the yaw of a geometry_msgs/PoseWithCovarianceStamped; the rest
// (header, z, covariance) is checked for its shape only: the odometer has no use for it.
PlanarPose PoseOf(const json& msg) {
  OnlyFields(msg, {"header", "pose"}, "msg of set_pose");
  // Both levels of pose are required, unlike the twist above, where a missing part counts as zero.
  // Inside the inner pose, a missing position is the origin and a missing orientation is the
  // identity.
  const auto outer = msg.find("pose");
  if (outer == msg.end() || !outer->is_object()) {
    throw Refused{"msg.pose must be an object with pose and covariance"};
  }
  OnlyFields(*outer, {"pose", "covariance"}, "msg.pose");
  const auto pose = outer->find("pose");
  if (pose == outer->end() || !pose->is_object()) {
    throw Refused{"msg.pose.pose must be an object with position and orientation"};
  }
  OnlyFields(*pose, {"position", "orientation"}, "msg.pose.pose");
  const auto position = Vector3(*pose, "position");
  // The default is the identity rotation, and parts left out keep their value from it: an
  // orientation of {"z": 1} is taken as z 1, w 1.
  Ros::Quaternion q{0.0, 0.0, 0.0, 1.0};
  if (const auto orientation = pose->find("orientation"); orientation != pose->end()) {
    if (!orientation->is_object()) throw Refused{"msg.pose.pose.orientation must be an object"};
    OnlyFields(*orientation, {"x", "y", "z", "w"}, "msg.pose.pose.orientation");
    // The pointers and the names below must stay in the same order, as one index serves both.
    double* parts[] = {&q.x, &q.y, &q.z, &q.w};
    const char* names[] = {"x", "y", "z", "w"};
    for (std::size_t i = 0; i < 4; ++i) {
      const auto part = orientation->find(names[i]);
      if (part == orientation->end()) continue;
      if (!part->is_number()) {
        throw Refused{std::string("msg.pose.pose.orientation.") + names[i] + " must be a number"};
      }
      *parts[i] = part->get<double>();
    }
  }
  // YawOf gives no value for a quaternion it cannot use, which is refused here together with a
  // position that is not finite, so the poseSetter is not called with either.
  const std::optional<double> yaw = Ros::YawOf(q);
  if (!yaw || !std::isfinite(position[0]) || !std::isfinite(position[1])) {
    throw Refused{"set_pose wants a finite position and an orientation that can be normalised"};
  }
  return {position[0], position[1], *yaw};
}

// Splits a time into whole seconds and the remainder in nanoseconds: 12.5 s after the epoch
// becomes sec 12, nanosec 500000000.
json Stamp(std::chrono::system_clock::time_point when) {
  const auto since = when.time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since);
  const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(since - seconds);
  return {{"sec", seconds.count()}, {"nanosec", nanoseconds.count()}};
}

json Vector(double x, double y, double z) { return {{"x", x}, {"y", y}, {"z", z}}; }

std::string Dump(const json& message) {
  // Replaces rather than throws on text that is not UTF-8 (a port's name could be).
  return message.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace

Topics TopicsFor(const std::string& robotNamespace, const Ros::Conventions& ros) {
  // An empty namespace gives "/cmd_vel"; "rover" gives "/rover/cmd_vel". The namespace is expected
  // without slashes of its own.
  const std::string prefix = robotNamespace.empty() ? "/" : "/" + robotNamespace + "/";
  // The values are matched to the fields of Topics by position, so a field added or moved there
  // must be added or moved here. The nullptr is the poseSetter: until one is set, Receive refuses
  // a publish on set_pose.
  return {prefix + "cmd_vel",
          prefix + "odom",
          prefix + "diagnostics",
          prefix + "set_pose",
          ros,
          nullptr,
          prefix + "tf"};
}

Topics TopicsFor(RobotCore& robot) {
  Topics topics = TopicsFor(robot.Settings().name, robot.Settings().ros);
  // Captures the robot by reference, so it must outlive this Topics and any copy of it that may
  // still call the setter.
  topics.poseSetter = [&robot](const PlanarPose& pose) { robot.SetPose(pose); };
  return topics;
}

std::string StatusError(const std::string& message, const std::string& id) {
  json status = {{"op", "status"}, {"level", "error"}, {"msg", message}};
  // An empty id means the request had none, or none that could be read, and the field is then left
  // out.
  if (!id.empty()) status["id"] = id;
  return Dump(status);
}

RosbridgeSession::Outcome RosbridgeSession::Receive(std::string_view text) {
  // Declared outside the try block so that the handler at the end can still put it into the error
  // status.
  std::string id;
  try {
    json request;
    try {
      // The out_of_range handler has to come before the json::exception one, its base class, or it
      // would never be reached.
      request = json::parse(text.begin(), text.end());
    } catch (const json::out_of_range&) {
      // JSON itself, but a number no double holds (1e309, say).
      throw Refused{"a number out of range: rovikd takes numbers a double holds"};
    } catch (const json::exception&) {
      throw Refused{"not JSON: rosbridge wants one JSON object a message"};
    }
    if (!request.is_object()) throw Refused{"not a JSON object: rosbridge wants {\"op\": ...}"};
    // The id is read before anything else is checked, so that later refusals, even a missing op,
    // can be matched to their request by the client.
    if (const auto given = request.find("id"); given != request.end() && given->is_string()) {
      id = given->get<std::string>();
    }
    const std::string op = Text(request, "op", "a message");
    // Checked once op is known so that the reason can name it. The status then carries no id, as
    // `id` is still empty.
    if (request.contains("id") && !request["id"].is_string()) {
      throw Refused{"'id' of " + op + " must be a string"};
    }
    if (op == "advertise") {
      OnlyFields(request, {"op", "id", "topic", "type", "latch", "queue_size"}, op);
      const std::string topic = Text(request, "topic", op);
      const std::string type = Text(request, "type", op);
      CheckBool(request, "latch", op);
      // Called for its check alone; the number is not used.
      Amount(request, "queue_size", op, 1e6);
      if (topic == topics.setPose) {
        if (!OneOf(type, kPoseTypes)) {
          throw Refused{topics.setPose + " is geometry_msgs/msg/PoseWithCovarianceStamped, not " +
                        type};
        }
      } else if (topic != topics.cmdVel) {
        throw Refused{"rovikd takes messages on " + topics.cmdVel + " and " + topics.setPose +
                      " only, not on " + topic};
      } else if (!OneOf(type, kTwistTypes)) {
        throw Refused{topics.cmdVel + " is geometry_msgs/msg/Twist or TwistStamped, not " + type};
      }
      // Reached after all checks have passed, so a refused advertise leaves no trace. The publish
      // branch goes by the topic name and does not consult this record, which serves unadvertise.
      advertised.insert(topic);
      return {};
    }
    if (op == "unadvertise") {
      OnlyFields(request, {"op", "id", "topic"}, op);
      const std::string topic = Text(request, "topic", op);
      if (advertised.erase(topic) == 0) throw Refused{topic + " was not advertised"};
      return {};
    }
    if (op == "publish") {
      OnlyFields(request, {"op", "id", "topic", "msg", "latch"}, op);
      const std::string topic = Text(request, "topic", op);
      CheckBool(request, "latch", op);
      if (topic != topics.cmdVel && topic != topics.setPose) {
        throw Refused{"rovikd takes messages on " + topics.cmdVel + " and " + topics.setPose +
                      " only, not on " + topic};
      }
      const auto msg = request.find("msg");
      if (topic == topics.setPose) {
        if (msg == request.end() || !msg->is_object()) {
          throw Refused{
              "publish needs a 'msg' object (a geometry_msgs/msg/PoseWithCovarianceStamped)"};
        }
        // The message is read in full before the setter is looked at, so a malformed pose gets the
        // reason for its shape even where set_pose is not served.
        const PlanarPose pose = PoseOf(*msg);
        if (!topics.poseSetter) throw Refused{topics.setPose + " is not served here"};
        // Takes effect during this call, whereas a velocity command is handed back in the Outcome
        // for the caller to act on.
        topics.poseSetter(pose);
        return {};
      }
      if (msg == request.end() || !msg->is_object()) {
        throw Refused{"publish needs a 'msg' object (a geometry_msgs/msg/Twist or TwistStamped)"};
      }
      return {TwistOf(*msg, topics.cmdVel), std::nullopt, {}};
    }
    if (op == "subscribe") {
      OnlyFields(request,
                 {"op", "id", "topic", "type", "throttle_rate", "queue_length", "fragment_size",
                  "compression"},
                 op);
      const std::string topic = Text(request, "topic", op);
      const std::optional<std::string> type = OptionalText(request, "type", op);
      // The cap matters to Due, which starts its search for the smallest throttle at the same
      // kMaxThrottleMs.
      const double throttle = Amount(request, "throttle_rate", op, kMaxThrottleMs);
      Amount(request, "queue_length", op, 1e6);
      Amount(request, "fragment_size", op, 1e9);
      if (const auto compression = OptionalText(request, "compression", op);
          compression && *compression != "none") {
        throw Refused{"compression '" + *compression + "' is not served; use \"none\""};
      }
      if (topic == topics.odom) {
        // A type that is missing or empty is accepted, as the topic already settles it.
        if (type && !type->empty() && !OneOf(*type, kOdometryTypes)) {
          throw Refused{topic + " is nav_msgs/msg/Odometry, not " + *type};
        }
      } else if (topic == topics.diagnostics) {
        if (type && !type->empty() && !OneOf(*type, kDiagnosticsTypes)) {
          throw Refused{topic + " is diagnostic_msgs/msg/DiagnosticArray, not " + *type};
        }
      } else if (const auto more = published.find(topic); more != published.end()) {
        if (type && !type->empty() &&
            std::find(more->second.begin(), more->second.end(), *type) == more->second.end()) {
          // The first type listed for a topic is the one the reason names, so a list in
          // `published` must not be empty.
          throw Refused{topic + " is " + more->second.front() + ", not " + *type};
        }
      } else {
        throw Refused{"rovikd publishes " + topics.odom + " and " + topics.diagnostics + ", not " +
                      topic};
      }
      return Subscribe(topic, id, throttle);
    }
    if (op == "unsubscribe") {
      OnlyFields(request, {"op", "id", "topic"}, op);
      const std::string topic = Text(request, "topic", op);
      const auto found = subscriptions.find(topic);
      if (found == subscriptions.end()) throw Refused{topic + " is not subscribed"};
      // Without an id rosbridge ends every subscription of the topic.
      if (id.empty()) {
        subscriptions.erase(found);
      } else if (found->second.throttles.erase(id) == 0) {
        // Erasing is also the test: a count of 0 means this id never subscribed or has already
        // left. Other ids on the topic keep their throttles.
        throw Refused{topic + " has no subscription with id '" + id + "'"};
      } else if (found->second.throttles.empty()) {
        // A topic whose last id has gone must not stay behind empty: Due would still find it and
        // report it as due every kMaxThrottleMs.
        subscriptions.erase(found);
      }
      return {};
    }
    if (op == "call_service") {
      OnlyFields(request, {"op", "id", "service", "args", "type", "fragment_size", "compression"},
                 op);
      // The args are accepted but not read. An unknown service is answered by RosapiResponse with
      // "result": false rather than with an error status, so the client's pending call gets its
      // reply.
      const std::string service = Text(request, "service", op);
      return {
          std::nullopt, RosapiResponse(topics, service, id, std::chrono::system_clock::now()), {}};
    }
    throw Refused{"unknown op '" + op +
                  "': rovikd serves advertise, unadvertise, publish, subscribe, unsubscribe and "
                  "call_service"};
  } catch (const Refused& refused) {
    // The reason goes out twice: inside the status for the client, and on its own for the caller.
    return {std::nullopt, StatusError(refused.reason, id), refused.reason};
  }
}

RosbridgeSession::Outcome RosbridgeSession::Subscribe(const std::string& topic,
                                                      const std::string& id, double throttleMs) {
  // Creates an empty entry if the topic is new. It adds nothing to SubscriptionCount, which counts
  // throttles, so the limit test below is not affected by it.
  Subscription& subscription = subscriptions[topic];
  // An id that is already subscribed may change its throttle even at the limit, since that adds no
  // subscription.
  const bool known = subscription.throttles.count(id) != 0;
  if (!known && SubscriptionCount() >= kMaxSubscriptions) {
    // Removes the entry if it was just created above, while a topic with other subscribers keeps
    // its entry. The reference `subscription` is dangling after this and must not be used.
    if (subscription.throttles.empty()) subscriptions.erase(topic);
    const std::string reason =
        Format("too many subscriptions on this connection (at most %zu)", kMaxSubscriptions);
    return {std::nullopt, StatusError(reason, id), reason, true};
  }
  // Requests without an id share the empty string as their key, so a second one replaces the
  // throttle of the first. lastSent is left alone, so subscribing again does not bring the next
  // message forward.
  subscription.throttles[id] = throttleMs;
  return {};
}

// Counts ids, not topics: two ids on odom and one on diagnostics make three.
std::size_t RosbridgeSession::SubscriptionCount() const {
  std::size_t count = 0;
  for (const auto& [topic, subscription] : subscriptions) count += subscription.throttles.size();
  return count;
}

// More than a question: a true answer also records `now` as the time of sending. Call it when the
// message will really be sent, and once for each message.
bool RosbridgeSession::Due(const std::string& topic, Clock::time_point now) {
  const auto found = subscriptions.find(topic);
  if (found == subscriptions.end()) return false;
  Subscription& subscription = found->second;
  // One message a topic for the connection, as often as its least throttled subscriber asks.
  double throttleMs = kMaxThrottleMs;
  // With subscribers at 100 and 500 ms the topic goes out every 100 ms, and the slower one gets
  // that rate too.
  for (const auto& [id, throttle] : subscription.throttles)
    throttleMs = std::min(throttleMs, throttle);
  // The first message after a topic's entry is created is due at once, as lastSent is still unset.
  // With 100 ms, a call 60 ms after the last message is not due, and one at exactly 100 ms is.
  if (subscription.lastSent &&
      std::chrono::duration<double, std::milli>(now - *subscription.lastSent).count() <
          throttleMs) {
    return false;
  }
  // Set on a true answer alone; if early calls moved it as well, frequent polling could put off
  // the next message forever.
  subscription.lastSent = now;
  return true;
}

std::string OdometryMessage(const Topics& topics, const OdometrySample& sample) {
  // The pose message has no field for a plain angle, so the heading travels as a quaternion.
  // Height, sideways speed and the other two rotation rates are sent as 0.
  const Ros::Quaternion heading = Ros::YawQuaternion(sample.theta);
  const auto poseCovariance = Ros::DiagonalCovariance(topics.ros.poseVariance);
  const auto twistCovariance = Ros::DiagonalCovariance(topics.ros.twistVariance);
  const json msg = {
      {"header", {{"stamp", Stamp(sample.stamp)}, {"frame_id", topics.ros.odomFrame}}},
      {"child_frame_id", topics.ros.baseFrame},
      {"pose",
       {{"pose",
         {{"position", Vector(sample.x, sample.y, 0.0)},
          {"orientation",
           {{"x", heading.x}, {"y", heading.y}, {"z", heading.z}, {"w", heading.w}}}}},
        {"covariance", poseCovariance}}},
      // Measured in the robot's own frame, as the child frame says.
      {"twist",
       {{"twist",
         {{"linear", Vector(sample.v, 0.0, 0.0)}, {"angular", Vector(0.0, 0.0, sample.w)}}},
        {"covariance", twistCovariance}}},
  };
  return Dump({{"op", "publish"}, {"topic", topics.odom}, {"msg", msg}});
}

std::string DiagnosticsMessage(const Topics& topics, const LinkHealth& health,
                               const std::vector<DiagnosticValue>& diagnosticValues,
                               std::chrono::system_clock::time_point stamp) {
  // Made an array from the start so that an empty list goes out as [] and not as null.
  json values = json::array();
  for (const DiagnosticValue& value : diagnosticValues) {
    values.push_back({{"key", value.key}, {"value", value.value}});
  }
  // diagnostic_msgs/DiagnosticStatus's OK, WARN and ERROR.
  const int level = health.level == LinkLevel::Ok ? 0 : health.level == LinkLevel::Warn ? 1 : 2;
  // A level other than Ok or Warn has become 2 above, so a level added to LinkLevel would be
  // reported as an error until it is mapped there.
  const json status = {{"level", level},
                       {"name", kDiagnosticsName},
                       {"message", health.summary},
                       {"hardware_id", health.port},
                       {"values", values}};
  // The status field is a list in the message definition, so the single status is wrapped in an
  // explicit array.
  const json msg = {{"header", {{"stamp", Stamp(stamp)}, {"frame_id", ""}}},
                    {"status", json::array({status})}};
  return Dump({{"op", "publish"}, {"topic", topics.diagnostics}, {"msg", msg}});
}

}  // namespace Rovikd::Web
