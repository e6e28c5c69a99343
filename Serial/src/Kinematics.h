// The robot's motion arithmetic as pure functions: the odometer's arc step and
// the wheel speed limit, apart from the thread and the packets that use them.
#pragma once

#include <cstdint>
#include <optional>

#include "RovikDrive/Motion.h"

namespace RovikSerialWrapper {

struct Pose {
  double x = 0.0;      // metres
  double y = 0.0;      // metres
  double theta = 0.0;  // radians, counter-clockwise positive, not wrapped
};

// One pass's displacement along and across the old heading (metres) and its
// turn (radians), for wheel travels in encoder counts (both counting forward).
struct ArcStep {
  double along = 0.0;
  double across = 0.0;
  double dTheta = 0.0;
};

// The second-order arc model; the sum and difference of the counts wrap like
// the 32-bit counters they come from.
ArcStep ArcFromCounts(std::int32_t dRight, std::int32_t dLeft);

// Speed forward (m/s) and turn rate (rad/s, counter-clockwise).
struct Twist {
  double v = 0.0;
  double w = 0.0;
};

// The speed of one pass: wheel travels in counts (both counting forward, the
// sum and difference wrapping as in ArcFromCounts) over `seconds`; zero for a
// span that is not positive.
Twist TwistFromCounts(std::int32_t dRight, std::int32_t dLeft, double seconds);

// `pose` moved by `step`, rotated by the heading before the step.
Pose Advanced(const Pose& pose, const ArcStep& step);

// The difference of two readings of a 32-bit counter that may have wrapped.
std::int32_t CounterDifference(std::int32_t now, std::int32_t before);

// Wheel ground speeds in m/s for v m/s forward and w rad/s counter-clockwise.
struct WheelSpeeds {
  double right = 0.0;
  double left = 0.0;
};

// The wheel speeds for (v, w), both scaled by one factor so that the faster
// wheel runs at most at the speed limit: the path keeps its curvature. Finite
// requests of any size stay finite; a non-finite one has no answer.
std::optional<WheelSpeeds> LimitedWheelSpeeds(double v, double w);

}  // namespace RovikSerialWrapper
