// The quality of service rovikd's topics have, as ROS 2 nodes expect it.
#pragma once

#include "dds/dds.h"

namespace Rovikd::Dds {

// ROS 2's default profile: reliable, volatile, keep last 10, in classic CDR.
// The caller owns the result and releases it with dds_delete_qos.
dds_qos_t* RosDefaultQos();

}  // namespace Rovikd::Dds
