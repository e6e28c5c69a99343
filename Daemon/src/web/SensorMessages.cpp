/*
 * Turns the sensor board's readings and health into rosbridge publish messages, as JSON text.
 * SensorTopicsFor makes the topic and frame names, which the reading and range messages then look
 * up by sensor number. Each message function builds its ROS body and hands it to one helper for
 * the publish envelope.
 */
#include "SensorMessages.h"

#include <nlohmann/json.hpp>

#include "ros/RosNames.h"

namespace Rovikd::Web {

namespace {

using nlohmann::json;

json Stamp(std::chrono::system_clock::time_point when) {
  const auto since = when.time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since);
  // The whole seconds are taken off first, so 1.25 s after the epoch gives sec 1 and nanosec
  // 250000000.
  const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(since - seconds);
  return {{"sec", seconds.count()}, {"nanosec", nanoseconds.count()}};
}

// The replace handler puts U+FFFD for bytes that are not UTF-8, where dump would otherwise throw.
std::string Publish(const std::string& topic, const json& msg) {
  return json{{"op", "publish"}, {"topic", topic}, {"msg", msg}}.dump(
      -1, ' ', false, json::error_handler_t::replace);
}

}  // namespace

SensorTopics SensorTopicsFor(const std::string& robotNamespace, const Ros::Conventions& ros) {
  const std::string prefix = robotNamespace.empty() ? "/" : "/" + robotNamespace + "/";
  SensorTopics topics;
  topics.raw = prefix + "ir/raw";
  // Every sensor gets an entry, calibrated or not, so that an index into either vector is the
  // sensor's number.
  for (std::size_t i = 0; i < kIrSensorCount; ++i) {
    topics.ranges.push_back(prefix + "ir/" + std::to_string(i));
    topics.frames.push_back(ros.appliedPrefix + "ir_" + std::to_string(i));
  }
  return topics;
}

std::string RawReadingMessage(const SensorTopics& topics, const SensorReading& reading) {
  const json layout = {
      {"dim",
       json::array({{{"label", "sensor"}, {"size", kIrSensorCount}, {"stride", kIrSensorCount}}})},
      {"data_offset", 0}};
  // The indexes are written out, so they must stay in step with kIrSensorCount, the size the
  // layout announces.
  const json data = {reading.values[0], reading.values[1], reading.values[2]};
  return Publish(topics.raw, {{"layout", layout}, {"data", data}});
}

// `n` is used unchecked on the names and the reading alike, so it must be below kIrSensorCount.
std::string RangeMessage(const SensorTopics& topics, std::size_t n, const IrSensor& sensor,
                         const SensorReading& reading) {
  const json msg = {{"header", {{"stamp", Stamp(reading.stamp)}, {"frame_id", topics.frames[n]}}},
                    {"radiation_type", kInfrared},
                    {"field_of_view", sensor.fieldOfView},
                    {"min_range", sensor.minRange},
                    {"max_range", sensor.maxRange},
                    {"range", RangeOf(sensor, reading.values[n])},
                    {"variance", 0.0}};
  return Publish(topics.ranges[n], msg);
}

std::vector<DiagnosticValue> SensorDiagnosticValues(const SensorHealth& health) {
  return {{"readings", std::to_string(health.readings)},
          {"timeouts", std::to_string(health.timeouts)},
          {"losses", std::to_string(health.losses)},
          {"rate (Hz)", std::to_string(health.rate)}};
}

std::string SensorDiagnosticsMessage(const std::string& diagnosticsTopic,
                                     const SensorHealth& health,
                                     std::chrono::system_clock::time_point stamp) {
  // DiagnosticStatus's OK, WARN and ERROR; a level that is neither Ok nor Warn counts as an error.
  const int level = health.level == LinkLevel::Ok ? 0 : health.level == LinkLevel::Warn ? 1 : 2;
  json values = json::array();
  for (const DiagnosticValue& value : SensorDiagnosticValues(health)) {
    values.push_back({{"key", value.key}, {"value", value.value}});
  }
  const json status = {{"level", level},
                       {"name", kSensorDiagnosticsName},
                       {"message", health.summary},
                       {"hardware_id", kSensorHardwareId},
                       {"values", values}};
  return Publish(diagnosticsTopic, {{"header", {{"stamp", Stamp(stamp)}, {"frame_id", ""}}},
                                    {"status", json::array({status})}});
}

}  // namespace Rovikd::Web
