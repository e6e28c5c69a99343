#include "SpeedLimit.h"

#include <cmath>

namespace Rovikctl {

LimitedMotion LimitMove(double v, double w) {
  // Huge requests would overflow the wheel speeds; a power of two brings them
  // into range exactly, as the driver does, keeping the ratio of v to w.
  double scaledV = v;
  double scaledW = w;
  if (!std::isfinite(v + kHalfTrack * w) || !std::isfinite(v - kHalfTrack * w)) {
    scaledV *= 0x1p-4;
    scaledW *= 0x1p-4;
  }
  const double fastest = std::fmax(std::fabs(scaledV + kHalfTrack * scaledW),
                                   std::fabs(scaledV - kHalfTrack * scaledW));
  if (!(fastest > kWheelSpeedLimit)) return {v, w, false};
  const double scale = kWheelSpeedLimit / fastest;
  return {scaledV * scale, scaledW * scale, true};
}

LimitedSpeed LimitWheel(double speed) {
  if (std::fabs(speed) <= kWheelSpeedLimit) return {speed, false};
  return {std::copysign(kWheelSpeedLimit, speed), true};
}

}  // namespace Rovikctl
