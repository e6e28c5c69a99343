/*
 * Turns the robot's readings into ROS 2 CDR byte strings, and reads drive commands back out of
 * such bytes. The builders append a message's fields to a CdrWriter in the order of its ROS
 * definition, and the writer pads them for alignment. For commands, a table pairs a type name with
 * its reader, which has CdrReader check the encapsulation header before it steps through the
 * fields. Field names are not on the wire, so the order of the calls is the format. A command cut
 * short gives no value instead of a partial one.
 */
#include "web/CdrMessages.h"

#include <cstdint>
#include <cstring>

#include "ros/RosNames.h"
#include "web/MessageDefinitions.h"

namespace Rovikd::Web {

namespace {

class CdrWriter {
 public:
  // The length is passed because the literal starts with a NUL, where a plain C string would end.
  CdrWriter() : out("\x00\x01\x00\x00", 4) {}  // CDR, little-endian, no options

  void Int32(std::int32_t value) { Put(&value, sizeof value); }
  void Uint32(std::uint32_t value) { Put(&value, sizeof value); }
  void Byte(std::uint8_t value) { Put(&value, sizeof value); }
  // Narrows before writing, since Put takes its size from the value: a double would fill 8 bytes
  // where the message has 4.
  void Float32(double value) {
    const float single = static_cast<float>(value);
    Put(&single, sizeof single);
  }
  void Float64(double value) { Put(&value, sizeof value); }
  void String(const std::string& text) {
    // The length counts the NUL: "odom" is written as 5, then its four letters and the NUL.
    Uint32(static_cast<std::uint32_t>(text.size() + 1));
    out.append(text);
    out.push_back('\0');
  }
  void Stamp(std::chrono::system_clock::time_point when) {
    const auto since = when.time_since_epoch();
    // Whole seconds and the rest go out as separate fields: 1.25 s after the epoch becomes 1 and
    // 250000000.
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since);
    Int32(static_cast<std::int32_t>(seconds.count()));
    Uint32(static_cast<std::uint32_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(since - seconds).count()));
  }
  void Header(std::chrono::system_clock::time_point when, const std::string& frame) {
    Stamp(when);
    String(frame);
  }
  void Vector(double x, double y, double z) {
    Float64(x);
    Float64(y);
    Float64(z);
  }
  void Rotation(double yaw) {
    const Ros::Quaternion q = Ros::YawQuaternion(yaw);
    Float64(q.x);
    Float64(q.y);
    Float64(q.z);
    Float64(q.w);
  }
  // Moves the buffer out, header included, so this must be the last call on a writer.
  std::string Take() { return std::move(out); }

 private:
  // Little-endian machines only: rovikd runs on x86-64 and arm64.
  void Put(const void* value, std::size_t size) {
    while ((out.size() - 4) % size != 0) out.push_back('\0');
    // The padding above brings the offset, counted without the 4 header bytes, to a multiple of
    // the value's size. After a string that ends at offset 17, a 4-byte value goes to 20 and an
    // 8-byte one to 24.
    out.append(static_cast<const char*>(value), size);
  }
  std::string out;
};

class CdrReader {
 public:
  explicit CdrReader(std::string_view data) : in(data) {}

  // Only the little-endian encapsulations: plain CDR, and XCDR2's PLAIN_CDR2,
  // which aligns nothing past 4 bytes.
  bool Header() {
    if (in.size() < 4 || in[0] != '\0' || (in[1] != '\x01' && in[1] != '\x07')) return false;
    // Must be set before a field is read: it decides where 8-byte values lie, and a wrong choice
    // would take padding for data.
    maxAlign = in[1] == '\x07' ? 4 : 8;
    at = 4;
    return true;
  }
  std::optional<double> Float64() { return Read<double>(); }
  std::optional<std::int32_t> Int32() { return Read<std::int32_t>(); }
  std::optional<std::uint32_t> Uint32() { return Read<std::uint32_t>(); }
  // A string's bytes, its NUL included, passed over: the robot has no use for them.
  bool SkipString() {
    const auto length = Uint32();
    // The subtraction cannot wrap, because a successful Uint32() leaves `at` no further than the
    // end. A length that runs past the data is refused here, before `at` moves.
    if (!length || *length > in.size() - at) return false;
    at += *length;
    return true;
  }

 private:
  template <class T>
  std::optional<T> Read() {
    const std::size_t align = sizeof(T) < maxAlign ? sizeof(T) : maxAlign;
    while ((at - 4) % align != 0) ++at;
    // The padding step can carry `at` past the end of short data, so that is tested first; the
    // unsigned subtraction would otherwise wrap to a huge size and let the read through.
    if (at > in.size() || in.size() - at < sizeof(T)) return std::nullopt;
    T value;
    // Copied out, not cast, because the bytes in the view need not be aligned for T in memory.
    std::memcpy(&value, in.data() + at, sizeof value);
    at += sizeof value;
    return value;
  }

  std::string_view in;
  std::size_t at = 0;
  std::size_t maxAlign = 8;
};

// linear.x and angular.z of the Twist at the reader's place.
std::optional<Twist> ReadTwist(CdrReader& reader) {
  // linear x, y, z and then angular x, y, z, so index 0 is linear.x and 5 is angular.z. All six
  // are read although two are used, so that a message cut off in the middle is refused.
  double values[6];
  for (double& value : values) {
    const auto read = reader.Float64();
    if (!read) return std::nullopt;
    value = *read;
  }
  // The wheels can only go forward and turn; the other fields mean nothing here.
  return Twist{values[0], values[5], std::nullopt};
}

std::optional<Twist> TwistFromCdr(std::string_view data) {
  CdrReader reader(data);
  if (!reader.Header()) return std::nullopt;
  return ReadTwist(reader);
}

// The header's frame is read past; its stamp goes with the command, a zero one as none.
std::optional<Twist> TwistStampedFromCdr(std::string_view data) {
  CdrReader reader(data);
  if (!reader.Header()) return std::nullopt;
  const auto sec = reader.Int32();
  const auto nanosec = reader.Uint32();
  // No padding is skipped here; the next read does it. With a frame of "base" the string ends at
  // offset 17, and the first double is then at 24 in plain CDR but at 20 in PLAIN_CDR2.
  if (!sec || !nanosec || !reader.SkipString()) return std::nullopt;
  std::optional<Twist> twist = ReadTwist(reader);
  if (twist && (*sec != 0 || *nanosec != 0)) {
    // The sum is in nanoseconds, and system_clock may tick more coarsely, hence the explicit cast.
    twist->stamp = std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::seconds(*sec) + std::chrono::nanoseconds(*nanosec)));
  }
  return twist;
}

// The command types and how each is read; a new one is a line here and its
// definition in MessageDefinitions.cpp.
struct CommandType {
  std::string_view name;
  // Gets the whole message, encapsulation header included, and returns none if it cannot be read
  // to its last field.
  std::optional<Twist> (*read)(std::string_view);
};
constexpr CommandType kCommandTypes[] = {{kTwistType, TwistFromCdr},
                                         {kTwistStampedType, TwistStampedFromCdr}};

}  // namespace

std::string OdometryCdr(const Topics& topics, const OdometrySample& sample) {
  CdrWriter cdr;
  cdr.Header(sample.stamp, topics.ros.odomFrame);
  cdr.String(topics.ros.baseFrame);
  cdr.Vector(sample.x, sample.y, 0.0);
  cdr.Rotation(sample.theta);
  // The pose's covariance comes straight after the pose, and the twist's after the twist; swapping
  // the two would still give a message of the right length.
  for (double value : Ros::DiagonalCovariance(topics.ros.poseVariance)) cdr.Float64(value);
  // Measured in the robot's own frame, as the child frame says.
  cdr.Vector(sample.v, 0.0, 0.0);
  cdr.Vector(0.0, 0.0, sample.w);
  for (double value : Ros::DiagonalCovariance(topics.ros.twistVariance)) cdr.Float64(value);
  return cdr.Take();
}

std::string TfCdr(const Topics& topics, const OdometrySample& sample) {
  CdrWriter cdr;
  // TFMessage is a sequence of transforms, so the element count comes before the first header.
  cdr.Uint32(1);
  cdr.Header(sample.stamp, topics.ros.odomFrame);
  cdr.String(topics.ros.baseFrame);
  cdr.Vector(sample.x, sample.y, 0.0);
  cdr.Rotation(sample.theta);
  return cdr.Take();
}

namespace {

// A DiagnosticArray of one status.
std::string OneStatusCdr(LinkLevel level, const char* name, const std::string& message,
                         const std::string& hardware, const std::vector<DiagnosticValue>& values,
                         std::chrono::system_clock::time_point stamp) {
  CdrWriter cdr;
  // An empty frame still takes a length of 1 and a NUL. They fill offsets 8 to 12 after the stamp,
  // so the count that follows is padded to 16.
  cdr.Header(stamp, "");
  cdr.Uint32(1);
  // diagnostic_msgs/DiagnosticStatus's OK, WARN and ERROR.
  cdr.Byte(level == LinkLevel::Ok ? 0 : level == LinkLevel::Warn ? 1 : 2);
  cdr.String(name);
  cdr.String(message);
  cdr.String(hardware);
  // The count must match the pairs written below, since a reader has nothing else to tell it where
  // they end.
  cdr.Uint32(static_cast<std::uint32_t>(values.size()));
  for (const DiagnosticValue& value : values) {
    cdr.String(value.key);
    cdr.String(value.value);
  }
  return cdr.Take();
}

}  // namespace

std::string DiagnosticsCdr(const LinkHealth& health, const std::vector<DiagnosticValue>& values,
                           std::chrono::system_clock::time_point stamp) {
  return OneStatusCdr(health.level, kDiagnosticsName, health.summary, health.port, values, stamp);
}

std::string RawReadingCdr(const SensorReading& reading) {
  CdrWriter cdr;
  // layout: one dimension, "sensor", of the three; no offset.
  cdr.Uint32(1);
  cdr.String("sensor");
  // The dimension's size and then its stride, which are equal when there is one dimension.
  cdr.Uint32(static_cast<std::uint32_t>(kIrSensorCount));
  cdr.Uint32(static_cast<std::uint32_t>(kIrSensorCount));
  cdr.Uint32(0);
  cdr.Uint32(static_cast<std::uint32_t>(reading.values.size()));
  for (std::uint8_t value : reading.values) cdr.Byte(value);
  return cdr.Take();
}

// `n` picks both the frame and the value, so it must be a valid index into topics.frames and
// reading.values.
std::string RangeCdr(const SensorTopics& topics, std::size_t n, const IrSensor& sensor,
                     const SensorReading& reading) {
  CdrWriter cdr;
  cdr.Header(reading.stamp, topics.frames[n]);
  cdr.Byte(kInfrared);
  cdr.Float32(sensor.fieldOfView);
  cdr.Float32(sensor.minRange);
  cdr.Float32(sensor.maxRange);
  cdr.Float32(RangeOf(sensor, reading.values[n]));
  cdr.Float32(0.0);  // variance: the calibration gives none
  return cdr.Take();
}

std::string SensorDiagnosticsCdr(const SensorHealth& health,
                                 std::chrono::system_clock::time_point stamp) {
  return OneStatusCdr(health.level, kSensorDiagnosticsName, health.summary, kSensorHardwareId,
                      SensorDiagnosticValues(health), stamp);
}

// None means either an unknown type or bytes that do not read as that type. A caller that must
// tell them apart asks IsCommandType first, as FoxgloveSession does when a channel is advertised.
std::optional<Twist> CommandFromCdr(std::string_view type, std::string_view data) {
  for (const CommandType& command : kCommandTypes) {
    if (command.name == type) return command.read(data);
  }
  return std::nullopt;
}

bool IsCommandType(std::string_view type) {
  for (const CommandType& command : kCommandTypes) {
    if (command.name == type) return true;
  }
  return false;
}

}  // namespace Rovikd::Web
