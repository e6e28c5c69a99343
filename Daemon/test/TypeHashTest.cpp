/*
 * Checks the hash that names a ROS 2 type's exact definition, first against known values and then
 * by its properties. TypeHash takes a type name and looks it up in a table of descriptions, either
 * one passed in or, without that argument, a built-in one. Small made-up tables show that a
 * changed field changes the hash and that a missing type throws.
 */
#include <gtest/gtest.h>

#include <iterator>
#include <set>
#include <stdexcept>
#include <string>

#include "ros/TypeHash.h"

namespace Rovikd::Ros {
namespace {

// The hashes ROS 2 gives these types (`ros2 topic info -v`, its
// documentation, and the descriptions rosidl generates).
TEST(TypeHash, MatchesRos2sForWellKnownTypes) {
  // A field is its name, its kind, an array length and the name of a nested type; the last two
  // stay 0 and "" where they don't apply.
  const TypeDescriptions strings = {{"std_msgs/msg/String", {{"data", kString, 0, ""}}}};
  EXPECT_EQ(TypeHash("std_msgs/msg/String", strings),
            "RIHS01_df668c740482bbd48fb39d76a70dfd4bd59db1288021743503259e948f6b1a18");
  // The topics tutorial's turtle1/cmd_vel.
  EXPECT_EQ(TypeHash("geometry_msgs/msg/Twist"),
            "RIHS01_9c45bf16fe0983d80e3cfe750d6835843d265a9a6c46bd2e609fcddde6fb8d2a");
  // A sequence of a nested type.
  EXPECT_EQ(TypeHash("tf2_msgs/msg/TFMessage"),
            "RIHS01_e369d0f05a23ae52508854b66f6aa0437f3449d652e8cbf22d5abe85d020f087");
  // Nested types, listed by name after the top one: Header, Time, Twist, Vector3.
  EXPECT_EQ(TypeHash("geometry_msgs/msg/TwistStamped"),
            "RIHS01_5f0fcd4f81d5d06ad9b4c4c63e3ea51b82d6ae4d0558f1d475229b1121db6f64");
  // As rmw_dds_common's generated descriptions give them: a byte array, bounded strings.
  EXPECT_EQ(TypeHash("rmw_dds_common/msg/Gid"),
            "RIHS01_ab6f21cfbb0a6dbb837161e1110c2051a2850ed9f9c53944d7115d9bcebedf71");
  EXPECT_EQ(TypeHash("rmw_dds_common/msg/NodeEntitiesInfo"),
            "RIHS01_8ffef65ee2d088c63b1e8fcd31e800ba9fc8dbe0ee15ca60d1676de5218087a7");
}

TEST(TypeHash, EveryTypeOfRovikdsTopicsHasOneAndTheyDiffer) {
  const char* types[] = {"geometry_msgs/msg/Twist",
                         "geometry_msgs/msg/TwistStamped",
                         "geometry_msgs/msg/PoseWithCovarianceStamped",
                         "nav_msgs/msg/Odometry",
                         "tf2_msgs/msg/TFMessage",
                         "diagnostic_msgs/msg/DiagnosticArray",
                         "rmw_dds_common/msg/ParticipantEntitiesInfo"};
  std::set<std::string> hashes;
  for (const char* type : types) {
    const std::string hash = TypeHash(type);
    // Seven characters for "RIHS01_", then a SHA-256 digest as 64 hex digits.
    EXPECT_EQ(hash.size(), 7u + 64u) << type;
    EXPECT_EQ(hash.rfind("RIHS01_", 0), 0u) << type;
    hashes.insert(hash);
  }
  // The set drops duplicates, so the sizes match only if no two types share a hash.
  EXPECT_EQ(hashes.size(), std::size(types));
  EXPECT_EQ(TypeHashUserData("geometry_msgs/msg/TwistStamped"),
            "typehash=" + TypeHash("geometry_msgs/msg/TwistStamped") + ";");
}

TEST(TypeHash, AFieldChangesIt) {
  TypeDescriptions types = {{"p/msg/T", {{"a", kInt32, 0, ""}}}};
  const std::string before = TypeHash("p/msg/T", types);
  types["p/msg/T"][0].name = "b";
  EXPECT_NE(TypeHash("p/msg/T", types), before);
  // The name goes back to "a", so only the change from a single int32 to an array of three sets
  // this apart from the first hash.
  types["p/msg/T"][0] = {"a", kInt32 + kArray, 3, ""};
  EXPECT_NE(TypeHash("p/msg/T", types), before);
}

TEST(TypeHash, AnUnknownTypeThrows) {
  EXPECT_THROW(TypeHash("p/msg/Missing"), std::out_of_range);
  // Here the type itself is found, but its field refers to one that the table lacks, so the nested
  // lookup has to throw too.
  const TypeDescriptions dangling = {{"p/msg/T", {{"n", kNestedType, 0, "p/msg/Gone"}}}};
  EXPECT_THROW(TypeHash("p/msg/T", dangling), std::out_of_range);
}

}  // namespace
}  // namespace Rovikd::Ros
