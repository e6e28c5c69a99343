// Motion in metres, seconds and radians.
#include <cmath>
#include <cstdio>

#include "Calibration.h"
#include "Kinematics.h"
#include "Protocol.h"
#include "RCMotionInternals.h"
#include "RovikDrive/RCMotion.h"
#include "WheelCommandGuard.h"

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
  const auto speeds = LimitedWheelSpeeds(v, w);
  const WheelSpeeds sent = speeds ? *speeds : WheelSpeeds{};
  const std::uint32_t rightValue = ToWire(kVelocityScale * sent.right);
  const std::uint32_t leftValue = ToWire(-kVelocityScale * sent.left);
  // Both wheels at zero stand: the watchdog has nothing to stop after it.
  const bool driving = rightValue != 0 || leftValue != 0;
  WheelCommandGuard command(this, state->sequenceLock, state->watchdog, driving);
  // A non-finite request has no wheel speed: stop rather than send an undefined value.
  if (!speeds) {
    Print(LineKind::Notice, "Move: velocities must be finite numbers; stopping the wheels.\n");
  }

  WheelSetPower(kDrivePower);
  SendCmd_L(kRightAxis, kSetVelocity, rightValue);
  SendCmd_L(kLeftAxis, kSetVelocity, leftValue);
  WheelUpdate();
}

void RCMotion::SetWheelVelocity(std::uint8_t axis, double speed, const char* caller) {
  WheelCommandGuard command(this, state->sequenceLock, state->watchdog, true);
  if (std::isnan(speed)) {
    char line[96];
    std::snprintf(line, sizeof line, "%s: speed is not a number; stopping the wheel.\n", caller);
    Print(LineKind::Notice, line);
    speed = 0.0;
  }
  speed = LimitedWheel(speed).speed;
  // The left motor is mirrored: forward is negative on its axis.
  const double scale = axis == kLeftAxis ? -kVelocityScale : kVelocityScale;

  WheelSetPower(kDrivePower);
  SendCmd_L(axis, kSetVelocity, ToWire(scale * speed));
  WheelUpdate();
}

void RCMotion::LeftWheel(double speed) { SetWheelVelocity(kLeftAxis, speed, "LeftWheel"); }

void RCMotion::RightWheel(double speed) { SetWheelVelocity(kRightAxis, speed, "RightWheel"); }

void RCMotion::Velocity(double& v, double& w) {
  const PublicCall call(this);
  EncoderCount rightRaw = 0;
  EncoderCount leftRaw = 0;
  EncoderVelocity(rightRaw, leftRaw);
  // Negated as a double: the most negative 32-bit value has no 32-bit negation.
  const double a = static_cast<double>(rightRaw) / kVelocityScale;
  const double b = -static_cast<double>(leftRaw) / kVelocityScale;
  v = (a + b) / 2;
  w = (a - b) / kTrack;
}

}  // namespace RovikSerialWrapper
