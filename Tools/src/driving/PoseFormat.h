#pragma once

#include <string>

namespace Rovikctl {

constexpr double kShownResolution = 1e-4;  // metres or radians: four decimals

// `value`, with a value too small to show turned into zero.
double Printable(double value);

// "x=X y=Y theta=T" in metres and radians, as the odometry command and the demo print a pose.
std::string FormatPose(double x, double y, double theta);

}  // namespace Rovikctl
