/*
 * Turns a table of message descriptions into RIHS01 hash strings. RovikdTypes holds the table,
 * Referenced walks it for nested types, Individual makes the JSON of one type, Write turns the
 * whole into text and TypeHash digests that text. The digest covers bytes, so key order, spacing
 * and escaping are part of the result: a change to any of them changes the hash. The table is
 * built once and is const from then on.
 */
#include "TypeHash.h"

#include <openssl/evp.h>

#include <cstdio>
#include <nlohmann/json.hpp>
#include <set>
#include <stdexcept>

namespace Rovikd::Ros {

namespace {

using nlohmann::ordered_json;

// Each of these names serves both as a key of the table and as the nested type of some field. The
// two must agree to the letter, because the walk looks nested names up with at(), which throws
// when the key is missing.
constexpr char kTime[] = "builtin_interfaces/msg/Time";
constexpr char kHeader[] = "std_msgs/msg/Header";
constexpr char kVector3[] = "geometry_msgs/msg/Vector3";
constexpr char kPoint[] = "geometry_msgs/msg/Point";
constexpr char kQuaternion[] = "geometry_msgs/msg/Quaternion";
constexpr char kPose[] = "geometry_msgs/msg/Pose";
constexpr char kPoseWithCovariance[] = "geometry_msgs/msg/PoseWithCovariance";
constexpr char kTwist[] = "geometry_msgs/msg/Twist";
constexpr char kTwistWithCovariance[] = "geometry_msgs/msg/TwistWithCovariance";
constexpr char kTransform[] = "geometry_msgs/msg/Transform";
constexpr char kTransformStamped[] = "geometry_msgs/msg/TransformStamped";
constexpr char kKeyValue[] = "diagnostic_msgs/msg/KeyValue";
constexpr char kDiagnosticStatus[] = "diagnostic_msgs/msg/DiagnosticStatus";
constexpr char kGid[] = "rmw_dds_common/msg/Gid";
constexpr char kNodeEntitiesInfo[] = "rmw_dds_common/msg/NodeEntitiesInfo";

// The last member, the string capacity, is left out here and keeps its default of 0.
FieldDescription Nested(const char* name, const char* type) { return {name, kNestedType, 0, type}; }
FieldDescription Plain(const char* name, int id) { return {name, id, 0, ""}; }
FieldDescription Doubles(const char* name) { return {name, kDouble, 0, ""}; }

std::vector<FieldDescription> Xyz() { return {Doubles("x"), Doubles("y"), Doubles("z")}; }

// Python's json.dumps with separators (", ", ": ") and ASCII only, which
// rosidl hashes: nlohmann's own dump has no such spacing.
void Write(const ordered_json& value, std::string& out) {
  // ordered_json keeps keys in the order they were inserted, so the text follows the order written
  // in Individual and TypeHash; a sorting JSON type would give other bytes and another hash.
  if (value.is_object()) {
    out += '{';
    bool first = true;
    for (const auto& item : value.items()) {
      if (!first) out += ", ";
      first = false;
      // Wrapping the key as a JSON value gets it quoted and escaped by the library; the last
      // argument, true, escapes everything outside ASCII.
      out += ordered_json(item.key()).dump(-1, ' ', true);
      out += ": ";
      Write(item.value(), out);
    }
    out += '}';
  } else if (value.is_array()) {
    out += '[';
    for (std::size_t i = 0; i < value.size(); ++i) {
      if (i > 0) out += ", ";
      Write(value[i], out);
    }
    out += ']';
  } else {
    // Strings and numbers have no separators inside, so the library's own output already fits.
    out += value.dump(-1, ' ', true);
  }
}

// For the field "sec" of Time this gives {"name": "sec", "type": {"type_id": 6, "capacity": 0,
// "string_capacity": 0, "nested_type_name": ""}} once written. The fields stay in table order,
// which the hash depends on.
ordered_json Individual(const std::string& type, const TypeDescriptions& types) {
  ordered_json fields = ordered_json::array();
  for (const FieldDescription& field : types.at(type)) {
    fields.push_back({{"name", field.name},
                      {"type",
                       {{"type_id", field.typeId},
                        {"capacity", field.capacity},
                        {"string_capacity", field.stringCapacity},
                        {"nested_type_name", field.nestedType}}}});
  }
  return {{"type_name", type}, {"fields", fields}};
}

// Depth first. Adding "nav_msgs/msg/Odometry" finds nine types: Header and Time,
// PoseWithCovariance, Pose, Point and Quaternion, then TwistWithCovariance, Twist and Vector3. The
// starting type itself is not put in the set.
void Referenced(const std::string& type, const TypeDescriptions& types,
                std::set<std::string>& found) {
  for (const FieldDescription& field : types.at(type)) {
    // insert() reports whether the name is new, so a type reached by several paths is walked once,
    // and a cycle would end too.
    if (!field.nestedType.empty() && found.insert(field.nestedType).second) {
      Referenced(field.nestedType, types, found);
    }
  }
}

}  // namespace

// A local static is built on the first call, and the language makes that build thread-safe. Type
// ids add up: 11 + 48 = 59 is a fixed array of doubles, 1 + 144 = 145 a sequence of nested
// messages. Field names, order, ids and capacities all enter the hash.
const TypeDescriptions& RovikdTypes() {
  static const TypeDescriptions types = {
      {kTime, {Plain("sec", kInt32), Plain("nanosec", kUint32)}},
      {kHeader, {Nested("stamp", kTime), Plain("frame_id", kString)}},
      {kVector3, Xyz()},
      {kPoint, Xyz()},
      {kQuaternion, {Doubles("x"), Doubles("y"), Doubles("z"), Doubles("w")}},
      {kPose, {Nested("position", kPoint), Nested("orientation", kQuaternion)}},
      {kPoseWithCovariance, {Nested("pose", kPose), {"covariance", kDouble + kArray, 36, ""}}},
      {"geometry_msgs/msg/PoseWithCovarianceStamped",
       {Nested("header", kHeader), Nested("pose", kPoseWithCovariance)}},
      {kTwist, {Nested("linear", kVector3), Nested("angular", kVector3)}},
      {"geometry_msgs/msg/TwistStamped", {Nested("header", kHeader), Nested("twist", kTwist)}},
      {kTwistWithCovariance, {Nested("twist", kTwist), {"covariance", kDouble + kArray, 36, ""}}},
      {kTransform, {Nested("translation", kVector3), Nested("rotation", kQuaternion)}},
      {kTransformStamped,
       {Nested("header", kHeader), Plain("child_frame_id", kString),
        Nested("transform", kTransform)}},
      {"nav_msgs/msg/Odometry",
       {Nested("header", kHeader), Plain("child_frame_id", kString),
        Nested("pose", kPoseWithCovariance), Nested("twist", kTwistWithCovariance)}},
      {"tf2_msgs/msg/TFMessage",
       {{"transforms", kNestedType + kUnboundedSequence, 0, kTransformStamped}}},
      {kKeyValue, {Plain("key", kString), Plain("value", kString)}},
      {kDiagnosticStatus,
       {Plain("level", kByte),
        Plain("name", kString),
        Plain("message", kString),
        Plain("hardware_id", kString),
        {"values", kNestedType + kUnboundedSequence, 0, kKeyValue}}},
      {"diagnostic_msgs/msg/DiagnosticArray",
       {Nested("header", kHeader),
        {"status", kNestedType + kUnboundedSequence, 0, kDiagnosticStatus}}},
      // From Iron on: 16 bytes (Humble announces no hashes at all).
      {kGid, {{"data", kUint8 + kArray, 16, ""}}},
      // Names of up to 256 characters: bounded, which the hash tells apart;
      // on the wire such a string is any other.
      {kNodeEntitiesInfo,
       {{"node_namespace", kBoundedString, 0, "", 256},
        {"node_name", kBoundedString, 0, "", 256},
        {"reader_gid_seq", kNestedType + kUnboundedSequence, 0, kGid},
        {"writer_gid_seq", kNestedType + kUnboundedSequence, 0, kGid}}},
      {"rmw_dds_common/msg/ParticipantEntitiesInfo",
       {Nested("gid", kGid),
        {"node_entities_info_seq", kNestedType + kUnboundedSequence, 0, kNodeEntitiesInfo}}},
  };
  return types;
}

std::string TypeHash(const std::string& type, const TypeDescriptions& types) {
  std::set<std::string> referenced;  // sorted by name, as rosidl lists them
  Referenced(type, types, referenced);
  // Made an array explicitly, so that a type without nested types gives [] and not null.
  ordered_json references = ordered_json::array();
  for (const std::string& name : referenced) references.push_back(Individual(name, types));
  const ordered_json description = {{"type_description", Individual(type, types)},
                                    {"referenced_type_descriptions", references}};
  std::string text;
  Write(description, text);

  // The buffer fits OpenSSL's largest digest; size receives the real length, 32 for SHA-256, hence
  // 64 hex digits after the prefix.
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_Digest(text.data(), text.size(), digest, &size, EVP_sha256(), nullptr) != 1) {
    throw std::runtime_error("SHA-256 is not available from OpenSSL");
  }
  std::string hash = "RIHS01_";
  for (unsigned int i = 0; i < size; ++i) {
    // Two digits and the terminating zero. The leading zero is kept: a byte of 10 becomes "0a".
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02x", digest[i]);
    hash += hex;
  }
  return hash;
}

// Looks the type up in RovikdTypes, so a name that table lacks throws std::out_of_range.
std::string TypeHashUserData(const std::string& type) { return "typehash=" + TypeHash(type) + ";"; }

}  // namespace Rovikd::Ros
