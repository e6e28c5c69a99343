// The controller's facts as the tests check them, written out once:
// the robot's calibration and the drive power, as literal values rather than the
// driver's or the simulator's own.
#pragma once

#include <cstdint>

namespace WireFacts {

constexpr double kVelocityScale = 1644830.3336845355;  // controller units per m/s of wheel speed
constexpr double kHalfTrack = 0.17145;                 // metres from the centre to a wheel
constexpr double kTrack = 0.3429;                      // metres between the wheels
constexpr double kSpeedLimit = 1.75;                   // m/s, the fastest wheel speed sent
constexpr double kMetresPerCount = 6.13591796875e-06;  // metres of wheel travel per count
constexpr std::uint16_t kDrivePower = 0x4CC0;          // power word before every drive command
constexpr std::int32_t kFastest = 2878453;             // trunc(kVelocityScale * kSpeedLimit)

}  // namespace WireFacts
