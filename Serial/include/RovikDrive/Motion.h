// The driver's motion arithmetic and calibration, for programs that want to
// know what a motion call will send before or after making it.
#pragma once

#include <cstdint>
#include <optional>

#include "RovikDrive/Export.h"

namespace RovikSerialWrapper {

constexpr double kWheelSpeedLimit = 1.75;              // m/s, the fastest wheel speed ever sent
constexpr double kTrack = 0.3429;                      // metres between the wheel contact points
constexpr double kMetresPerCount = 6.13591796875e-06;  // metres of wheel travel per encoder count
constexpr double kVelocityScale = 1644830.3336845355;  // controller units per m/s of wheel speed

// m/s forward and rad/s counter-clockwise; `limited`: the request was scaled down.
struct LimitedMotion {
  double v;
  double w;
  bool limited;
};
// What Move(v, w) drives for finite v and w: both scaled by one factor so that
// neither wheel exceeds kWheelSpeedLimit, which keeps the path's curvature.
ROVIKDRIVE_API LimitedMotion LimitedMove(double v, double w);

// m/s; `limited`: the request was clamped.
struct LimitedSpeed {
  double speed;
  bool limited;
};
// What LeftWheel/RightWheel(speed) drive for a finite speed: clamped to ±kWheelSpeedLimit.
ROVIKDRIVE_API LimitedSpeed LimitedWheel(double speed);

// The odometer's pause in ms between passes for `rate` passes a second,
// trunc(1000 / rate); empty for a rate OdometryInit refuses (NaN, <= 0, or a
// pause beyond 32 bits). Rates above 1000, and +inf, give 0: no pause.
ROVIKDRIVE_API std::optional<std::int32_t> OdometerPeriodMs(double rate);

}  // namespace RovikSerialWrapper
