// What every front end reports of a robot's line, so that a ROS tool shows the
// same names and figures whichever way it reaches rovikd.
#pragma once

#include <string>
#include <vector>

#include "RobotCore.h"

namespace Rovikd {

constexpr char kDiagnosticsName[] = "rovikd: link";

struct DiagnosticValue {
  std::string key, value;
};

// The port, the exchange counters, the round trips in milliseconds and the
// odometer's rate, as diagnostic_msgs/KeyValue pairs.
std::vector<DiagnosticValue> DiagnosticValues(const LinkHealth& health);

}  // namespace Rovikd
