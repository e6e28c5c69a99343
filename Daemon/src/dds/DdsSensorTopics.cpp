/*
 * Publishes the sensor board's raw values, ranges, sensor frames and health through a DDS
 * participant it is given. The constructor creates the writers, sends the static frames once and
 * subscribes to the reader last; from then on the reader's callbacks drive WriteReading.
 * Diagnostics take another path: the caller asks for them and passes the writer. The messages are
 * C structs that borrow pointers to strings and arrays held here, so those must stay alive and
 * unmoved until dds_write returns.
 */
#include "DdsSensorTopics.h"

#include <chrono>
#include <vector>

#include "FrontEnd.h"
#include "RosMessages.h"
#include "DiagnosticLevel.h"
#include "RosQos.h"
#include "ros/RosNames.h"

namespace Rovikd {

namespace {

constexpr char kLayoutLabel[] = "sensor";
constexpr char kHardwareId[] = "sensor board (USB vendor DEEE, product 0302)";

// Cyclone DDS reports failure as a negative handle, so a failed topic is passed on as the writer's
// result and the one check below covers both steps. Both entities are children of the participant
// and go when it is deleted.
dds_entity_t Writer(dds_entity_t participant, const std::string& name,
                    const dds_topic_descriptor_t* type, const dds_qos_t* qos) {
  const dds_entity_t topic = dds_create_topic(participant, type, name.c_str(), qos, nullptr);
  const dds_entity_t writer =
      topic < 0 ? topic : dds_create_writer(participant, topic, qos, nullptr);
  if (writer < 0) {
    throw FrontEndFailure("DDS: cannot create the writer of " + name + ": " +
                          dds_strretcode(writer));
  }
  return writer;
}

// Splits the time into whole seconds and the rest: 12.5 s after the epoch becomes 12 and
// 500000000.
builtin_interfaces_msg_dds__Time_ Stamp(std::chrono::system_clock::time_point when) {
  const auto since = when.time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since);
  const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(since - seconds);
  return {static_cast<std::int32_t>(seconds.count()),
          static_cast<std::uint32_t>(nanoseconds.count())};
}

// The generated C types want char* even for strings that are merely read. The result points into
// `text`, so never pass a temporary that ends before the write.
char* Text(const std::string& text) { return const_cast<char*>(text.c_str()); }

}  // namespace

DdsSensorTopics::DdsSensorTopics(dds_entity_t participant, const std::string& robotNamespace,
                                 const Ros::Conventions& ros, const SensorFeed& feed)
    : reader(*feed.reader),
      calibration(feed.calibration),
      prefix(Ros::TopicPrefix(robotNamespace)),
      baseFrame(ros.baseFrame) {
  dds_qos_t* qos = Dds::RosDefaultQos();
  // Releases the QoS on leaving the constructor, also when Writer throws halfway.
  struct QosOwner {
    dds_qos_t* qos;
    ~QosOwner() { dds_delete_qos(qos); }
  } owner{qos};
  raw = Writer(participant, prefix + "ir/raw", &std_msgs_msg_dds__UInt8MultiArray__desc, qos);
  if (calibration) {
    for (std::size_t i = 0; i < kIrSensorCount; ++i) {
      // A name is made even for a sensor without calibration, but its handle in `ranges` stays 0,
      // which Describe takes as "no topic".
      frames[i] = ros.appliedPrefix + "ir_" + std::to_string(i);
      if (!calibration->sensors[i]) continue;
      ranges[i] = Writer(participant, prefix + "ir/" + std::to_string(i),
                         &sensor_msgs_msg_dds__Range__desc, qos);
    }
    WriteStaticFrames(participant);
  }
  // Must come last: a reading may arrive as soon as the listener is in place, and WriteReading
  // uses the writers, the calibration and the frame names.
  listener = reader.AddListener([this](const SensorReading& reading) { WriteReading(reading); });
}

// The listener holds `this`, so it has to be gone before the members are destroyed.
DdsSensorTopics::~DdsSensorTopics() { reader.RemoveListener(listener); }

std::string DdsSensorTopics::Describe() const {
  std::string text = prefix + "ir/raw";
  if (calibration) {
    for (std::size_t i = 0; i < kIrSensorCount; ++i) {
      // With sensors 0 and 2 calibrated and no namespace, the text is
      // "rt/ir/raw,rt/ir/0,rt/ir/2,rt/tf_static".
      if (ranges[i] > 0) text += "," + prefix + "ir/" + std::to_string(i);
    }
    text += "," + prefix + "tf_static";
  }
  return text;
}

void DdsSensorTopics::WriteStaticFrames(dds_entity_t participant) {
  // As ROS 2's static broadcaster: the latest set stays for readers that come later.
  dds_qos_t* qos = Dds::RosDefaultQos();
  dds_qset_durability(qos, DDS_DURABILITY_TRANSIENT_LOCAL);
  // A depth of 1 loses nothing, as one message carries the whole set of frames.
  dds_qset_history(qos, DDS_HISTORY_KEEP_LAST, 1);
  tfStatic = Writer(participant, prefix + "tf_static", &tf2_msgs_msg_dds__TFMessage__desc, qos);
  dds_delete_qos(qos);
  std::vector<geometry_msgs_msg_dds__TransformStamped_> transforms;
  const auto stamp = Stamp(std::chrono::system_clock::now());
  for (std::size_t i = 0; i < kIrSensorCount; ++i) {
    if (!calibration->sensors[i]) continue;
    const IrSensor& sensor = *calibration->sensors[i];
    const Ros::Quaternion heading = Ros::YawQuaternion(sensor.yaw);
    geometry_msgs_msg_dds__TransformStamped_ transform{};
    // The strings belong to members, so the copies pushed into the vector keep valid pointers.
    transform.header = {stamp, Text(baseFrame)};
    transform.child_frame_id = Text(frames[i]);
    transform.transform.translation = {sensor.x, sensor.y, 0.0};
    transform.transform.rotation = {heading.x, heading.y, heading.z, heading.w};
    transforms.push_back(transform);
  }
  tf2_msgs_msg_dds__TFMessage_ message{};
  message.transforms._length = message.transforms._maximum =
      static_cast<std::uint32_t>(transforms.size());
  // Taken after the last push_back, since growth of the vector would move the buffer.
  message.transforms._buffer = transforms.data();
  dds_write(tfStatic, &message);
}

void DdsSensorTopics::WriteReading(const SensorReading& reading) {
  std::uint8_t data[kIrSensorCount] = {reading.values[0], reading.values[1], reading.values[2]};
  std_msgs_msg_dds__MultiArrayDimension_ dimension{};
  dimension.label = const_cast<char*>(kLayoutLabel);
  dimension.size = kIrSensorCount;
  dimension.stride = kIrSensorCount;
  std_msgs_msg_dds__UInt8MultiArray_ array{};
  // One dimension describes a flat array, so its stride equals its size.
  array.layout.dim._length = array.layout.dim._maximum = 1;
  array.layout.dim._buffer = &dimension;
  array.data._length = array.data._maximum = kIrSensorCount;
  array.data._buffer = data;
  dds_write(raw, &array);
  // The raw values have gone out by now; they need no calibration.
  if (!calibration) return;
  for (std::size_t i = 0; i < kIrSensorCount; ++i) {
    if (!calibration->sensors[i]) continue;
    const IrSensor& sensor = *calibration->sensors[i];
    sensor_msgs_msg_dds__Range_ range{};
    // The time of the reading, not of this write, so that a delay on the way here does not shift
    // the measurement.
    range.header = {Stamp(reading.stamp), Text(frames[i])};
    range.radiation_type = sensor_msgs_msg_dds__Range_Constants_INFRARED;
    range.field_of_view = static_cast<float>(sensor.fieldOfView);
    range.min_range = static_cast<float>(sensor.minRange);
    range.max_range = static_cast<float>(sensor.maxRange);
    range.range = static_cast<float>(RangeOf(sensor, reading.values[i]));
    range.variance = 0.0f;  // unknown, as ROS has it
    dds_write(ranges[i], &range);
  }
}

void DdsSensorTopics::WriteDiagnostics(dds_entity_t writer) const {
  const SensorHealth health = reader.Health();
  // Same order as `keys`, which the loop pairs by index. The strings are named locals because the
  // message points into them until the write.
  const std::string counts[] = {std::to_string(health.readings), std::to_string(health.timeouts),
                                std::to_string(health.losses), std::to_string(health.rate),
                                std::to_string(health.configuredRate)};
  const char* keys[] = {"readings", "timeouts", "losses", "rate (Hz)", "configured rate (Hz)"};
  diagnostic_msgs_msg_dds__KeyValue_ values[5];
  for (std::size_t i = 0; i < 5; ++i) {
    values[i].key = const_cast<char*>(keys[i]);
    values[i].value = Text(counts[i]);
  }
  diagnostic_msgs_msg_dds__DiagnosticStatus_ status{};
  status.level = Dds::DiagnosticLevel(health.level);
  status.name = const_cast<char*>(kSensorDiagnosticsName);
  status.message = Text(health.summary);
  status.hardware_id = const_cast<char*>(kHardwareId);
  status.values._length = status.values._maximum = 5;
  status.values._buffer = values;
  diagnostic_msgs_msg_dds__DiagnosticArray_ array{};
  array.header = {Stamp(std::chrono::system_clock::now()), const_cast<char*>("")};
  array.status._length = array.status._maximum = 1;
  array.status._buffer = &status;
  dds_write(writer, &array);
}

}  // namespace Rovikd
