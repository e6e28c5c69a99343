#pragma once

#include <cstdint>

// The controller's command set as the driver uses it.
namespace RovikSerialWrapper::Protocol {

constexpr std::uint8_t kRightAxis = 0;
constexpr std::uint8_t kLeftAxis = 1;

constexpr std::uint8_t kSetVelocity = 0x11;  // 32-bit signed velocity
constexpr std::uint8_t kInitValue13 = 0x13;  // 32-bit value
constexpr std::uint8_t kUpdate = 0x1A;       // set values take effect
constexpr std::uint8_t kReadPosition = 0x1D;
constexpr std::uint8_t kReadVelocity = 0x1E;
constexpr std::uint8_t kInitReset = 0x39;
constexpr std::uint8_t kInitWord75 = 0x75;
constexpr std::uint8_t kSetPower = 0x77;  // 16-bit word
constexpr std::uint8_t kInitWord80 = 0x80;
constexpr std::uint8_t kInitValue90 = 0x90;
constexpr std::uint8_t kInitValue91 = 0x91;
constexpr std::uint8_t kInitWordA0 = 0xA0;

constexpr std::uint16_t kDrivePower = 19648;  // power word before every drive command (0x4CC0)

constexpr unsigned kCommandReplySize = 2;  // status, checksum
constexpr unsigned kQueryReplySize = 6;    // status, checksum, one 32-bit value

}  // namespace RovikSerialWrapper::Protocol
