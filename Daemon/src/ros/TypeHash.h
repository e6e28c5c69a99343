// ROS 2's type hashes (RIHS01) of the messages rovikd speaks: each endpoint
// announces its type's in its user data, as ROS 2 does from Iron on, so that
// `ros2 topic info -v` shows it and nodes that check it match.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace Rovikd::Ros {

// type_description_interfaces/msg/FieldType's ids, those these types use.
enum FieldTypeId : int {
  kNestedType = 1,
  kUint8 = 3,
  kInt32 = 6,
  kUint32 = 7,
  kDouble = 11,
  kByte = 16,
  kString = 17,
  kBoundedString = 21,
  kArray = 48,              // added to an element's id: a fixed-size array
  kUnboundedSequence = 144  // added to an element's id: a sequence
};

struct FieldDescription {
  std::string name;
  int typeId = 0;
  std::uint64_t capacity = 0;        // an array's size
  std::string nestedType;            // "pkg/msg/Type" for a nested type, else ""
  std::uint64_t stringCapacity = 0;  // a bounded string's longest
};
// Each type's fields in order, by the full ROS name ("geometry_msgs/msg/Twist").
using TypeDescriptions = std::map<std::string, std::vector<FieldDescription>>;

// The types of rovikd's topics and of everything they contain.
const TypeDescriptions& RovikdTypes();

// "RIHS01_" and the SHA-256 of `type`'s description with every type it
// refers to, as JSON in rosidl's layout; throws std::out_of_range for a type
// (or a nested one) that `types` lacks.
std::string TypeHash(const std::string& type, const TypeDescriptions& types = RovikdTypes());

// What an endpoint of `type` puts in its user data: "typehash=RIHS01_...;".
std::string TypeHashUserData(const std::string& type);

}  // namespace Rovikd::Ros
