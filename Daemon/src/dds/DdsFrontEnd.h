// The DDS front end: ROS 2's topics and types for each robot, with Cyclone DDS.
//   in:  P cmd_vel      geometry_msgs Twist: linear.x m/s, angular.z rad/s
//   out: P odom, P tf   at the core's reading rate, only for readings it made
//        P diagnostics  once a second: the link's level and counters
//   with the sensor board (see DdsSensorTopics.h): P ir/raw, P ir/N, P tf_static
// where P is "rt/" or "rt/NS/". QoS as ROS 2's default profile.
#pragma once

#include <memory>
#include <vector>

#include "FrontEnd.h"
#include "RobotCore.h"
#include "sensors/SensorFeed.h"

namespace Rovikd {

// Serves `robots` (which outlive it) in DDS domain `domain` (0 to 232, as
// Dds::DomainId gives it) until Stop(); throws FrontEndFailure.
// The sensor board, when `sensors` has a reader, goes out beside the first robot's topics.
std::unique_ptr<FrontEnd> StartDdsFrontEnd(const std::vector<RobotCore*>& robots, unsigned domain,
                                           const SensorFeed& sensors = {});

}  // namespace Rovikd
