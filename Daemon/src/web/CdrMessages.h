// The robot's messages as ROS 2 puts them on the wire: XCDR1 little-endian
// with its 4-byte encapsulation header, fields aligned to their size from
// the end of that header, strings with their terminating NUL counted.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "LinkDiagnostics.h"
#include "RobotCore.h"
#include "web/Rosbridge.h"
#include "web/SensorMessages.h"

namespace Rovikd::Web {

std::string OdometryCdr(const Topics& topics, const OdometrySample& sample);
// A tf2_msgs/msg/TFMessage with the one transform odom -> base_link of `sample`.
std::string TfCdr(const Topics& topics, const OdometrySample& sample);
std::string DiagnosticsCdr(const LinkHealth& health, const std::vector<DiagnosticValue>& values,
                           std::chrono::system_clock::time_point stamp);

// The sensor board's: ir/raw as a std_msgs/msg/UInt8MultiArray, ir/N as a
// sensor_msgs/msg/Range, and the board's status as a DiagnosticArray.
std::string RawReadingCdr(const SensorReading& reading);
std::string RangeCdr(const SensorTopics& topics, std::size_t n, const IrSensor& sensor,
                     const SensorReading& reading);
std::string SensorDiagnosticsCdr(const SensorHealth& health,
                                 std::chrono::system_clock::time_point stamp);

// A command in one of the types the robot takes, by their ROS 2 names;
// none when `data` is not a whole message of that type.
std::optional<Twist> CommandFromCdr(std::string_view type, std::string_view data);
// Whether CommandFromCdr takes `type`.
bool IsCommandType(std::string_view type);

}  // namespace Rovikd::Web
