// The wire format's facts under the simulator tests' names: the packets and
// replies built by hand, the opcodes and the robot's calibration.
#pragma once

#include <cstdint>

#include "TestSupport/WireFacts.h"
#include "TestSupport/WirePackets.h"

namespace RcmSimTest {

// The packets and replies as every suite builds them; the opcodes below are
// this suite's own names.
using namespace WirePackets;

// Opcodes, named as the tests use them.
constexpr std::uint8_t kSetVelocity = 0x11;
constexpr std::uint8_t kUpdate = 0x1A;
constexpr std::uint8_t kQueryPosition = 0x1D;
constexpr std::uint8_t kQueryVelocity = 0x1E;
constexpr std::uint8_t kSetPower = 0x77;

// The robot's calibration, as the controller's units give it.
using WireFacts::kMetresPerCount;
using WireFacts::kTrack;
using WireFacts::kVelocityScale;

}  // namespace RcmSimTest
