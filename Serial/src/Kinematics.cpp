#include "Kinematics.h"

#include <cmath>
#include <limits>

#include "Calibration.h"

namespace RovikSerialWrapper {

using namespace Calibration;

namespace {

std::int32_t WrappingSum(std::int32_t a, std::int32_t b) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}

WheelSpeeds SpeedsOf(double v, double w) { return {v + kHalfTrack * w, v - kHalfTrack * w}; }

}  // namespace

// Differences of 32-bit counters wrap around like the counters themselves, so
// a counter passing its largest value is a step of one, not a jump.
std::int32_t CounterDifference(std::int32_t now, std::int32_t before) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(now) -
                                   static_cast<std::uint32_t>(before));
}

ArcStep ArcFromCounts(std::int32_t dR, std::int32_t dL) {
  // s is twice the centre's path, t the difference of the wheel paths.
  const double s = static_cast<double>(WrappingSum(dR, dL)) * kMetresPerCount;
  const double t = static_cast<double>(CounterDifference(dR, dL)) * kMetresPerCount;
  ArcStep step;
  // Along and across the old heading for an arc, to second order in its angle.
  step.along = (s / 2) * (1 - t * t / kChordConstant);
  step.dTheta = t / kTrack;
  step.across = s * step.dTheta / 4;
  return step;
}

Twist TwistFromCounts(std::int32_t dR, std::int32_t dL, double seconds) {
  if (!(seconds > 0)) return {};
  const double s = static_cast<double>(WrappingSum(dR, dL)) * kMetresPerCount;
  const double t = static_cast<double>(CounterDifference(dR, dL)) * kMetresPerCount;
  return {s / 2 / seconds, t / kTrack / seconds};
}

Pose Advanced(const Pose& pose, const ArcStep& step) {
  const double c = std::cos(pose.theta);
  const double sn = std::sin(pose.theta);
  return {pose.x + c * step.along - sn * step.across, pose.y + sn * step.along + c * step.across,
          pose.theta + step.dTheta};
}

LimitedMotion LimitedMove(double v, double w) {
  // Huge finite requests would overflow the wheel speeds to infinity and scale
  // to a stop; a power of two brings them into range exactly, keeping the ratio.
  WheelSpeeds speeds = SpeedsOf(v, w);
  if (!std::isfinite(speeds.right) || !std::isfinite(speeds.left)) {
    v *= 0x1p-4;
    w *= 0x1p-4;
    speeds = SpeedsOf(v, w);
  }
  const double fastest = std::fmax(std::fabs(speeds.right), std::fabs(speeds.left));
  if (!(fastest > kWheelSpeedLimit)) return {v, w, false};
  const double scale = kWheelSpeedLimit / fastest;
  return {v * scale, w * scale, true};
}

LimitedSpeed LimitedWheel(double speed) {
  if (!(std::fabs(speed) > kWheelSpeedLimit)) return {speed, false};
  return {speed > 0 ? kWheelSpeedLimit : -kWheelSpeedLimit, true};
}

std::optional<WheelSpeeds> LimitedWheelSpeeds(double v, double w) {
  if (!std::isfinite(v) || !std::isfinite(w)) return std::nullopt;
  const LimitedMotion sent = LimitedMove(v, w);
  return SpeedsOf(sent.v, sent.w);
}

std::optional<std::int32_t> OdometerPeriodMs(double rate) {
  if (std::isnan(rate) || !(rate > 0.0)) return std::nullopt;
  const double period = std::trunc(1000.0 / rate);
  if (period > static_cast<double>(std::numeric_limits<std::int32_t>::max())) return std::nullopt;
  return static_cast<std::int32_t>(period);
}

}  // namespace RovikSerialWrapper
