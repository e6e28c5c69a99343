// The sensor board's messages as rosbridge writes them, for the web front
// end: the same topics and types as the DDS front end's (DdsSensorTopics.h).
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "LinkDiagnostics.h"
#include "ros/RosNames.h"
#include "sensors/SensorFeed.h"

namespace Rovikd::Web {

constexpr char kSensorHardwareId[] = "sensor board (USB vendor DEEE, product 0302)";
constexpr std::uint8_t kInfrared = 1;  // sensor_msgs/Range's INFRARED

struct SensorTopics {
  std::string raw;                  // "/ir/raw" or "/NS/ir/raw"
  std::vector<std::string> ranges;  // "/ir/N" of each calibrated sensor, by N; "" for none
  std::vector<std::string> frames;  // "ir_N" or "NS/ir_N"
};

SensorTopics SensorTopicsFor(const std::string& robotNamespace, const Ros::Conventions& ros);

// A publish of ir/raw with the reading's three values.
std::string RawReadingMessage(const SensorTopics& topics, const SensorReading& reading);
// A publish of ir/N with `sensor`'s range for the reading.
std::string RangeMessage(const SensorTopics& topics, std::size_t n, const IrSensor& sensor,
                         const SensorReading& reading);
// The board's counters and rate, as its diagnostic status lists them.
std::vector<DiagnosticValue> SensorDiagnosticValues(const SensorHealth& health);
// A publish on `diagnosticsTopic` with the board's status, "rovikd: sensor board".
std::string SensorDiagnosticsMessage(const std::string& diagnosticsTopic,
                                     const SensorHealth& health,
                                     std::chrono::system_clock::time_point stamp);

}  // namespace Rovikd::Web
