// What the driver sends for a motion request: it never drives a wheel faster
// than 1.75 m/s, and for Move it scales v and w down together, keeping the
// path's curvature. The tool prints these values, not the ones it was given.
#pragma once

namespace Rovikctl {

constexpr double kWheelSpeedLimit = 1.75;  // m/s, the driver's fastest wheel speed
constexpr double kHalfTrack = 0.17145;     // metres from the robot's centre to a wheel

struct LimitedMotion {
  double v;      // m/s
  double w;      // rad/s
  bool limited;  // the request was scaled down
};

// Move(v, w) for finite v and w.
LimitedMotion LimitMove(double v, double w);

struct LimitedSpeed {
  double speed;  // m/s
  bool limited;  // the request was clamped
};

// LeftWheel / RightWheel(speed) for a finite speed.
LimitedSpeed LimitWheel(double speed);

}  // namespace Rovikctl
