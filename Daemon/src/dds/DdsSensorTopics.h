// The sensor board's topics beside a robot's (P is the robot's prefix):
//   P ir/raw      std_msgs UInt8MultiArray, the three readings as they came
//   P ir/0..2     sensor_msgs Range, INFRARED, with a calibration only
//   P tf_static   the calibrated sensors' frames (ir_0, ...) on the base frame,
//                 transient local as ROS 2's static transforms are
//   P diagnostics "rovikd: sensor board", once a second with the robot's
// Only readings the board sent go out: none while it is silent or gone.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "dds/dds.h"
#include "ros/RosNames.h"
#include "sensors/SensorFeed.h"

namespace Rovikd {

class DdsSensorTopics {
 public:
  // Creates the topics in `participant` and takes the feed's readings until
  // destroyed; the sensors' frames go under the robot's base frame in `ros`.
  DdsSensorTopics(dds_entity_t participant, const std::string& robotNamespace,
                  const Ros::Conventions& ros, const SensorFeed& feed);
  // Returns once no reading will reach the writers any more.
  ~DdsSensorTopics();
  DdsSensorTopics(const DdsSensorTopics&) = delete;
  DdsSensorTopics& operator=(const DdsSensorTopics&) = delete;

  // "rt/ir/raw,rt/ir/{0,1,2},rt/tf_static" as the log's started line has it.
  std::string Describe() const;
  // The board's status, as one more DiagnosticArray on the robot's `writer`.
  void WriteDiagnostics(dds_entity_t writer) const;

 private:
  void WriteReading(const SensorReading& reading);
  void WriteStaticFrames(dds_entity_t participant);

  SensorReader& reader;
  std::optional<IrCalibration> calibration;
  std::string prefix, baseFrame;
  std::array<std::string, kIrSensorCount> frames;
  dds_entity_t raw = 0, tfStatic = 0;
  std::array<dds_entity_t, kIrSensorCount> ranges{};
  std::uint64_t listener = 0;
};

}  // namespace Rovikd
