#pragma once

#include "RovikDrive/Motion.h"

// The robot's geometry and the controller's units; the public ones are defined
// once, in the public header.
namespace RovikSerialWrapper::Calibration {

using RovikSerialWrapper::kMetresPerCount;
using RovikSerialWrapper::kTrack;
using RovikSerialWrapper::kVelocityScale;
constexpr double kSpeedLimit = kWheelSpeedLimit;       // m/s, fastest wheel speed ever sent
constexpr double kHalfTrack = 0.17145;                 // metres from the centre to a wheel
constexpr double kChordConstant = 0.7054824599999999;  // 6 * track * track, square metres

}  // namespace RovikSerialWrapper::Calibration
