#pragma once

#include "RovikDrive/Motion.h"

// The robot's geometry and the controller's units; the public ones are defined
// once, in the public header.
namespace RovikSerialWrapper::Calibration {

using RovikSerialWrapper::kMetresPerCount;
using RovikSerialWrapper::kTrack;
using RovikSerialWrapper::kVelocityScale;
using RovikSerialWrapper::kWheelSpeedLimit;
constexpr double kHalfTrack = kTrack / 2;               // metres from the centre to a wheel
constexpr double kChordConstant = 6 * kTrack * kTrack;  // square metres, the arc step's divisor

}  // namespace RovikSerialWrapper::Calibration
