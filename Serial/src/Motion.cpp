// Motion in metres, seconds and radians.
#include <cmath>
#include <cstdio>

#include "Calibration.h"
#include "Protocol.h"
#include "RovikDrive/RCMotion.h"

namespace RovikSerialWrapper {

using namespace Calibration;
using namespace Protocol;

namespace {

// Truncates toward zero; callers keep |value| within the speed limit's range.
std::uint32_t ToWire(double value) {
  return static_cast<std::uint32_t>(static_cast<std::int32_t>(value));
}

}  // namespace

void RCMotion::Move(double v, double w) {
  // A non-finite request has no wheel speed: stop rather than send an undefined value.
  if (!std::isfinite(v) || !std::isfinite(w)) {
    std::printf("Move: velocities must be finite numbers; stopping the wheels.\n");
    v = 0.0;
    w = 0.0;
  }
  // Huge finite requests would overflow the wheel speeds to infinity and scale
  // to a stop; a power of two brings them into range exactly, keeping the ratio.
  if (!std::isfinite(v + kHalfTrack * w) || !std::isfinite(v - kHalfTrack * w)) {
    v *= 0x1p-4;
    w *= 0x1p-4;
  }
  double right = v + kHalfTrack * w;
  double left = v - kHalfTrack * w;
  const double fastest = std::fmax(std::fabs(right), std::fabs(left));
  if (fastest > kSpeedLimit) {
    // Scaling both keeps the ratio of the wheel speeds, and so the curvature.
    const double scale = kSpeedLimit / fastest;
    v *= scale;
    w *= scale;
    right = v + kHalfTrack * w;
    left = v - kHalfTrack * w;
  }
  const std::uint32_t rightValue = ToWire(kVelocityScale * right);
  const std::uint32_t leftValue = ToWire(-kVelocityScale * left);

  WheelSetPower(kDrivePower);
  SendCmd_L(kRightAxis, kSetVelocity, rightValue);
  SendCmd_L(kLeftAxis, kSetVelocity, leftValue);
  WheelUpdate();
}

void RCMotion::SetWheelVelocity(std::uint8_t axis, double speed, const char* caller) {
  if (std::isnan(speed)) {
    std::printf("%s: speed is not a number; stopping the wheel.\n", caller);
    speed = 0.0;
  }
  if (std::fabs(speed) > kSpeedLimit) speed = speed > 0 ? kSpeedLimit : -kSpeedLimit;
  // The left motor is mirrored: forward is negative on its axis.
  const double scale = axis == kLeftAxis ? -kVelocityScale : kVelocityScale;

  WheelSetPower(kDrivePower);
  SendCmd_L(axis, kSetVelocity, ToWire(scale * speed));
  WheelUpdate();
}

void RCMotion::LeftWheel(double speed) { SetWheelVelocity(kLeftAxis, speed, "LeftWheel"); }

void RCMotion::RightWheel(double speed) { SetWheelVelocity(kRightAxis, speed, "RightWheel"); }

void RCMotion::Velocity(double& v, double& w) {
  std::int32_t rightRaw = 0;
  std::int32_t leftRaw = 0;
  EncoderVelocity(rightRaw, leftRaw);
  // Negated as a double: the most negative 32-bit value has no 32-bit negation.
  const double a = static_cast<double>(rightRaw) / kVelocityScale;
  const double b = -static_cast<double>(leftRaw) / kVelocityScale;
  v = (a + b) / 2;
  w = (a - b) / kTrack;
}

}  // namespace RovikSerialWrapper
