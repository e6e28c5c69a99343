/*
 * Builds the self-contained text of a ROS 2 message type from a fixed table of .msg bodies.
 * FullDefinition looks the type up, has Collect walk the `uses` lists to gather the nested types,
 * then appends each one's body under a separator and its ShortName. The table is the single source
 * for both the walk and the text, so a type's fields and its `uses` list have to be changed
 * together.
 */
#include "web/MessageDefinitions.h"

#include <algorithm>
#include <iterator>
#include <map>
#include <set>
#include <vector>

namespace Rovikd::Web {

namespace {

// Both members point at string literals, which live as long as the program, so nothing here owns
// or copies text.
struct Definition {
  const char* text;
  // Each name listed here needs its own entry in the table, since Collect and FullDefinition look
  // it up with at(), which throws on a missing key.
  std::vector<std::string_view> uses;  // the types its fields name, directly
};

// The fields as ROS 2 declares them, comments left out.
const std::map<std::string_view, Definition>& Definitions() {
  // Built on the first call and shared afterwards; the string_views handed out by Collect stay
  // valid because the keys view literals.
  static const std::map<std::string_view, Definition> table = {
      {"builtin_interfaces/msg/Time", {"int32 sec\nuint32 nanosec\n", {}}},
      {"std_msgs/msg/Header",
       {"builtin_interfaces/Time stamp\nstring frame_id\n", {"builtin_interfaces/msg/Time"}}},
      {"geometry_msgs/msg/Vector3", {"float64 x\nfloat64 y\nfloat64 z\n", {}}},
      {"geometry_msgs/msg/Point", {"float64 x\nfloat64 y\nfloat64 z\n", {}}},
      {"geometry_msgs/msg/Quaternion",
       {"float64 x 0\nfloat64 y 0\nfloat64 z 0\nfloat64 w 1\n", {}}},
      {"geometry_msgs/msg/Pose",
       {"Point position\nQuaternion orientation\n",
        {"geometry_msgs/msg/Point", "geometry_msgs/msg/Quaternion"}}},
      {"geometry_msgs/msg/PoseWithCovariance",
       {"Pose pose\nfloat64[36] covariance\n", {"geometry_msgs/msg/Pose"}}},
      {"geometry_msgs/msg/Twist",
       {"Vector3 linear\nVector3 angular\n", {"geometry_msgs/msg/Vector3"}}},
      {"geometry_msgs/msg/TwistStamped",
       {"std_msgs/Header header\nTwist twist\n",
        {"std_msgs/msg/Header", "geometry_msgs/msg/Twist"}}},
      {"geometry_msgs/msg/TwistWithCovariance",
       {"Twist twist\nfloat64[36] covariance\n", {"geometry_msgs/msg/Twist"}}},
      {"geometry_msgs/msg/Transform",
       {"Vector3 translation\nQuaternion rotation\n",
        {"geometry_msgs/msg/Vector3", "geometry_msgs/msg/Quaternion"}}},
      {"geometry_msgs/msg/TransformStamped",
       {"std_msgs/Header header\nstring child_frame_id\nTransform transform\n",
        {"std_msgs/msg/Header", "geometry_msgs/msg/Transform"}}},
      {"nav_msgs/msg/Odometry",
       {"std_msgs/Header header\nstring child_frame_id\ngeometry_msgs/PoseWithCovariance pose\n"
        "geometry_msgs/TwistWithCovariance twist\n",
        {"std_msgs/msg/Header", "geometry_msgs/msg/PoseWithCovariance",
         "geometry_msgs/msg/TwistWithCovariance"}}},
      {"tf2_msgs/msg/TFMessage",
       {"geometry_msgs/TransformStamped[] transforms\n", {"geometry_msgs/msg/TransformStamped"}}},
      {"diagnostic_msgs/msg/KeyValue", {"string key\nstring value\n", {}}},
      {"diagnostic_msgs/msg/DiagnosticStatus",
       {"byte OK=0\nbyte WARN=1\nbyte ERROR=2\nbyte STALE=3\nbyte level\nstring name\n"
        "string message\nstring hardware_id\nKeyValue[] values\n",
        {"diagnostic_msgs/msg/KeyValue"}}},
      {"diagnostic_msgs/msg/DiagnosticArray",
       {"std_msgs/Header header\nDiagnosticStatus[] status\n",
        {"std_msgs/msg/Header", "diagnostic_msgs/msg/DiagnosticStatus"}}},
      {"std_msgs/msg/MultiArrayDimension", {"string label\nuint32 size\nuint32 stride\n", {}}},
      {"std_msgs/msg/MultiArrayLayout",
       {"MultiArrayDimension[] dim\nuint32 data_offset\n", {"std_msgs/msg/MultiArrayDimension"}}},
      {"std_msgs/msg/UInt8MultiArray",
       {"MultiArrayLayout layout\nuint8[] data\n", {"std_msgs/msg/MultiArrayLayout"}}},
      {"sensor_msgs/msg/Range",
       {"uint8 ULTRASOUND=0\nuint8 INFRARED=1\nstd_msgs/Header header\nuint8 radiation_type\n"
        "float32 field_of_view\nfloat32 min_range\nfloat32 max_range\nfloat32 range\n"
        "float32 variance\n",
        {"std_msgs/msg/Header"}}},
  };
  return table;
}

// "pkg/msg/Type" as the MSG: lines name it, "pkg/Type".
std::string ShortName(std::string_view type) {
  // Erasing four characters takes "/msg" and leaves the second slash: "std_msgs/msg/Header"
  // becomes "std_msgs/Header".
  std::string name(type);
  if (const auto at = name.find("/msg/"); at != std::string::npos) name.erase(at, 4);
  return name;
}

// Depth first, each type once, in the order the fields first name them.
void Collect(std::string_view type, std::set<std::string_view>& seen,
             std::vector<std::string_view>& order) {
  // For Odometry this gives Header, Time, PoseWithCovariance, Pose, Point, Quaternion,
  // TwistWithCovariance, Twist, Vector3.
  for (std::string_view used : Definitions().at(type).uses) {
    // A type reached before is neither listed nor walked again, so Vector3 appears once in a
    // TFMessage or a TwistStamped.
    if (!seen.insert(used).second) continue;
    order.push_back(used);
    Collect(used, seen, order);
  }
}

}  // namespace

std::string FullDefinition(std::string_view type) {
  // A type must pass two tests: it has an entry in the table and it stands in `served`. Header has
  // an entry but is not in `served`, so asking for it gives an empty string.
  const auto found = Definitions().find(type);
  // Only the top-level types are served; their parts are not topics of rovikd's.
  constexpr std::string_view served[] = {kTwistType, kTwistStampedType, kOdometryType,
                                         kTfType,    kDiagnosticsType,  kUInt8MultiArrayType,
                                         kRangeType};
  if (found == Definitions().end() ||
      std::find(std::begin(served), std::end(served), type) == std::end(served)) {
    return {};
  }
  std::string text = found->second.text;
  // The type itself starts out as seen, so it could not be appended again below its own text.
  std::set<std::string_view> seen{type};
  std::vector<std::string_view> order;
  Collect(type, seen, order);
  // The bodies end in a newline, so the separator starts on a fresh line.
  for (std::string_view used : order) {
    text += std::string(80, '=') + "\nMSG: " + ShortName(used) + "\n" + Definitions().at(used).text;
  }
  return text;
}

}  // namespace Rovikd::Web
