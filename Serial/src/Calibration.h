#pragma once

// The robot's geometry and the controller's units.
namespace RovikSerialWrapper::Calibration {

constexpr double kVelocityScale = 1644830.3336845355;  // controller units per m/s of wheel speed
constexpr double kHalfTrack = 0.17145;                 // metres from the centre to a wheel
constexpr double kTrack = 0.3429;                      // metres between the wheel contact points
constexpr double kSpeedLimit = 1.75;                   // m/s, fastest wheel speed ever sent
constexpr double kMetresPerCount = 6.13591796875e-06;  // metres of wheel travel per encoder count
constexpr double kChordConstant = 0.7054824599999999;  // 6 * track * track, square metres

}  // namespace RovikSerialWrapper::Calibration
