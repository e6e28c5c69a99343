/*
 * Answers a rosapi service call with one JSON text, worked out from the topic names and the time
 * passed in, with no state kept between calls. A chain of name tests fills `values`; if none
 * matches it stays null, and that null is what selects the failure answer at the end.
 */
#include "web/Rosapi.h"

#include <nlohmann/json.hpp>
#include <string_view>

#include "web/MessageDefinitions.h"

namespace Rovikd::Web {

namespace {

using nlohmann::json;

struct Served {
  // Points into the caller's Topics, which outlives this table within the call.
  const std::string* topic;
  std::string_view type;
};

}  // namespace

std::string RosapiResponse(const Topics& topics, const std::string& service, const std::string& id,
                           std::chrono::system_clock::time_point now) {
  const Served served[] = {{&topics.cmdVel, kTwistType},
                           {&topics.odom, kOdometryType},
                           {&topics.diagnostics, kDiagnosticsType}};
  // rfind with position 0 tests the first character only, so at most one leading slash is dropped.
  const std::string name = service.rfind('/', 0) == 0 ? service.substr(1) : service;
  json values;
  if (name == "rosapi/topics" || name == "rosapi/topics_and_raw_types") {
    values = {{"topics", json::array()}, {"types", json::array()}};
    // The arrays run in parallel: entry i of each describes the same topic.
    for (const Served& one : served) {
      values["topics"].push_back(*one.topic);
      values["types"].push_back(one.type);
      if (name == "rosapi/topics_and_raw_types") {
        values["typedefs_full_text"].push_back(FullDefinition(one.type));
      }
    }
  } else if (name == "rosapi/nodes") {
    // rovikd is the one node behind these topics.
    const std::string prefix = topics.cmdVel.substr(0, topics.cmdVel.rfind('/') + 1);
    // Keeps the namespace up to the last slash: "/rover/cmd_vel" gives "/rover/rovikd", "/cmd_vel"
    // gives "/rovikd".
    values = {{"nodes", {prefix + "rovikd"}}};
  } else if (name == "rosapi/get_time") {
    const auto since = now.time_since_epoch();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since);
    const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(since - seconds);
    values = {{"time", {{"sec", seconds.count()}, {"nanosec", nanoseconds.count()}}}};
  }
  // Echoes the service as the caller wrote it, slash included.
  json response = {{"op", "service_response"}, {"service", service}};
  if (!id.empty()) response["id"] = id;
  if (values.is_null()) {
    // rosbridge's own way to say a call failed: the reason in place of the values.
    response["values"] =
        "rovikd serves rosapi/topics, rosapi/topics_and_raw_types, rosapi/nodes and "
        "rosapi/get_time only, not " +
        service;
    response["result"] = false;
  } else {
    response["values"] = values;
    response["result"] = true;
  }
  return response.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace Rovikd::Web
