// The DDS front end: ROS 2's topics and types for each robot, with Cyclone DDS.
//   in:  P cmd_vel      geometry_msgs Twist or TwistStamped: linear.x m/s, angular.z rad/s
//        P set_pose     geometry_msgs PoseWithCovarianceStamped: the odometer's pose
//   out: P odom, P tf   at the core's reading rate, only for readings it made (tf unless off)
//        P diagnostics  once a second: the link's level and counters
//        ros_discovery_info  the node /rovikd (or /NS/rovikd) of each robot and its endpoints
//   with the sensor board (see DdsSensorTopics.h): P ir/raw, P ir/N, P tf_static
// where P is "rt/" or "rt/NS/". QoS as ROS 2's default profile, but for a
// best-effort cmd_vel reader (any publisher matches it) and ros_discovery_info's own.
#pragma once

#include <memory>
#include <vector>

#include "FrontEnd.h"
#include "Log.h"
#include "RobotCore.h"
#include "ros/RosNames.h"
#include "sensors/SensorFeed.h"

namespace Rovikd {

struct DdsSettings {
  unsigned domain = 0;  // 0 to 232, as Ros::DomainId gives it
  Ros::Distro distro = Ros::Distro::Jazzy;
  Ros::CmdVelType cmdVelType = Ros::CmdVelType::Auto;
};

// Serves `robots` (which outlive it, as does `log`) as `settings` say until
// Stop(); throws FrontEndFailure. The sensor board, when `sensors` has a
// reader, goes out beside the first robot's topics.
std::unique_ptr<FrontEnd> StartDdsFrontEnd(const std::vector<RobotCore*>& robots, Log& log,
                                           const DdsSettings& settings,
                                           const SensorFeed& sensors = {});

}  // namespace Rovikd
