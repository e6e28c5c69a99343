// The wire format's facts for the simulator's tests, written out here rather
// than taken from the simulator: packets and replies built by hand, the
// opcodes and the robot's calibration.
#pragma once

#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <vector>

namespace RcmSimTest {

using Bytes = std::vector<std::uint8_t>;

inline std::uint8_t Sum(const Bytes& bytes) {
  unsigned sum = 0;
  for (const std::uint8_t byte : bytes) sum += byte;
  return static_cast<std::uint8_t>(sum);
}

// Fills byte 1 so the packet's bytes add up to zero.
inline Bytes WithChecksum(Bytes bytes) {
  bytes[1] = 0;
  bytes[1] = static_cast<std::uint8_t>(0x100u - Sum(bytes));
  return bytes;
}

inline Bytes Packet(std::uint8_t axis, std::uint8_t opcode,
                    std::initializer_list<std::uint8_t> data = {}) {
  Bytes bytes{axis, 0, 0, opcode};
  bytes.insert(bytes.end(), data);
  return WithChecksum(bytes);
}

inline Bytes Packet16(std::uint8_t axis, std::uint8_t opcode, std::uint16_t word) {
  return Packet(axis, opcode,
                {static_cast<std::uint8_t>(word >> 8), static_cast<std::uint8_t>(word)});
}

inline Bytes Packet32(std::uint8_t axis, std::uint8_t opcode, std::uint32_t value) {
  return Packet(axis, opcode,
                {static_cast<std::uint8_t>(value >> 24), static_cast<std::uint8_t>(value >> 16),
                 static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)});
}

// The reply to a command: status OK and the checksum.
inline Bytes CommandReply() { return {0x00, 0x00}; }

// The reply to a query: status OK, checksum, the value MSB first.
inline Bytes ValueReply(std::int32_t value) {
  const auto pattern = static_cast<std::uint32_t>(value);
  return WithChecksum({0x00, 0x00, static_cast<std::uint8_t>(pattern >> 24),
                       static_cast<std::uint8_t>(pattern >> 16),
                       static_cast<std::uint8_t>(pattern >> 8),
                       static_cast<std::uint8_t>(pattern)});
}

inline Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

inline std::string Hex(const Bytes& bytes) {
  std::string text;
  char digits[4];
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    std::snprintf(digits, sizeof digits, i == 0 ? "%02x" : " %02x", bytes[i]);
    text += digits;
  }
  return text;
}

// Opcodes, named as the tests use them.
constexpr std::uint8_t kSetVelocity = 0x11;
constexpr std::uint8_t kUpdate = 0x1A;
constexpr std::uint8_t kQueryPosition = 0x1D;
constexpr std::uint8_t kQueryVelocity = 0x1E;
constexpr std::uint8_t kSetPower = 0x77;

// The robot's calibration, as the controller's units give it.
constexpr double kVelocityScale = 1644830.3336845355;  // controller units per m/s of wheel speed
constexpr double kMetresPerCount = 6.13591796875e-06;  // metres of wheel travel per encoder count
constexpr double kTrack = 0.3429;                      // metres between the wheel contact points

}  // namespace RcmSimTest
