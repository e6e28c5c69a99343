#include "web/CdrMessages.h"

#include <cstdint>
#include <cstring>

#include "ros/RosNames.h"
#include "web/MessageDefinitions.h"

namespace Rovikd::Web {

namespace {

class CdrWriter {
 public:
  CdrWriter() : out("\x00\x01\x00\x00", 4) {}  // CDR, little-endian, no options

  void Int32(std::int32_t value) { Put(&value, sizeof value); }
  void Uint32(std::uint32_t value) { Put(&value, sizeof value); }
  void Byte(std::uint8_t value) { Put(&value, sizeof value); }
  void Float64(double value) { Put(&value, sizeof value); }
  void String(const std::string& text) {
    Uint32(static_cast<std::uint32_t>(text.size() + 1));
    out.append(text);
    out.push_back('\0');
  }
  void Stamp(std::chrono::system_clock::time_point when) {
    const auto since = when.time_since_epoch();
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
  std::string Take() { return std::move(out); }

 private:
  // Little-endian machines only: rovikd runs on x86-64 and arm64.
  void Put(const void* value, std::size_t size) {
    while ((out.size() - 4) % size != 0) out.push_back('\0');
    out.append(static_cast<const char*>(value), size);
  }
  std::string out;
};

class CdrReader {
 public:
  explicit CdrReader(std::string_view data) : in(data) {}

  // Only the little-endian encapsulations (plain CDR and XCDR2's PLAIN_CDR2
  // share a layout for these all-double types).
  bool Header() {
    if (in.size() < 4 || in[0] != '\0' || (in[1] != '\x01' && in[1] != '\x07')) return false;
    at = 4;
    return true;
  }
  std::optional<double> Float64() {
    while ((at - 4) % 8 != 0) ++at;
    if (at + 8 > in.size()) return std::nullopt;
    double value;
    std::memcpy(&value, in.data() + at, sizeof value);
    at += 8;
    return value;
  }

 private:
  std::string_view in;
  std::size_t at = 0;
};

std::optional<Twist> TwistFromCdr(std::string_view data) {
  CdrReader reader(data);
  if (!reader.Header()) return std::nullopt;
  double values[6];
  for (double& value : values) {
    const auto read = reader.Float64();
    if (!read) return std::nullopt;
    value = *read;
  }
  // The wheels can only go forward and turn; the other fields mean nothing here.
  return Twist{values[0], values[5]};
}

// The command types and how each is read; a new one is a line here and its
// definition in MessageDefinitions.cpp.
struct CommandType {
  std::string_view name;
  std::optional<Twist> (*read)(std::string_view);
};
constexpr CommandType kCommandTypes[] = {{kTwistType, TwistFromCdr}};

}  // namespace

std::string OdometryCdr(const Topics& topics, const OdometrySample& sample) {
  CdrWriter cdr;
  cdr.Header(sample.stamp, topics.ros.odomFrame);
  cdr.String(topics.ros.baseFrame);
  cdr.Vector(sample.x, sample.y, 0.0);
  cdr.Rotation(sample.theta);
  for (double value : Ros::DiagonalCovariance(topics.ros.poseVariance)) cdr.Float64(value);
  // Measured in the robot's own frame, as the child frame says.
  cdr.Vector(sample.v, 0.0, 0.0);
  cdr.Vector(0.0, 0.0, sample.w);
  for (double value : Ros::DiagonalCovariance(topics.ros.twistVariance)) cdr.Float64(value);
  return cdr.Take();
}

std::string TfCdr(const Topics& topics, const OdometrySample& sample) {
  CdrWriter cdr;
  cdr.Uint32(1);
  cdr.Header(sample.stamp, topics.ros.odomFrame);
  cdr.String(topics.ros.baseFrame);
  cdr.Vector(sample.x, sample.y, 0.0);
  cdr.Rotation(sample.theta);
  return cdr.Take();
}

std::string DiagnosticsCdr(const LinkHealth& health, const std::vector<DiagnosticValue>& values,
                           std::chrono::system_clock::time_point stamp) {
  CdrWriter cdr;
  cdr.Header(stamp, "");
  cdr.Uint32(1);
  // diagnostic_msgs/DiagnosticStatus's OK, WARN and ERROR.
  cdr.Byte(health.level == LinkLevel::Ok ? 0 : health.level == LinkLevel::Warn ? 1 : 2);
  cdr.String(kDiagnosticsName);
  cdr.String(health.summary);
  cdr.String(health.port);
  cdr.Uint32(static_cast<std::uint32_t>(values.size()));
  for (const DiagnosticValue& value : values) {
    cdr.String(value.key);
    cdr.String(value.value);
  }
  return cdr.Take();
}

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
