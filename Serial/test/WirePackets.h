// Expected packets written out byte for byte, and comparisons that print the
// packets that differ in hex.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <vector>

#include "WireFacts.h"

namespace WirePackets {

using Bytes = std::vector<std::uint8_t>;

inline std::string Hex(const Bytes& bytes) {
  std::string text;
  char digits[4];
  for (std::uint8_t b : bytes) {
    std::snprintf(digits, sizeof digits, "%02x ", b);
    text += digits;
  }
  if (!text.empty()) text.pop_back();
  return text;
}

// A packet from its axis, opcode and data bytes; the checksum is whatever makes
// the 8-bit sum zero, as the controller demands.
inline Bytes Packet(std::uint8_t axis, std::uint8_t opcode,
                    std::initializer_list<std::uint8_t> data = {}) {
  Bytes bytes{axis, 0, 0, opcode};
  bytes.insert(bytes.end(), data);
  unsigned sum = 0;
  for (std::uint8_t b : bytes) sum += b;
  bytes[1] = static_cast<std::uint8_t>(0u - sum);
  return bytes;
}

inline Bytes Word(std::uint8_t axis, std::uint8_t opcode, std::uint16_t word) {
  return Packet(axis, opcode,
                {static_cast<std::uint8_t>(word >> 8), static_cast<std::uint8_t>(word)});
}

inline Bytes Long(std::uint8_t axis, std::uint8_t opcode, std::uint32_t value) {
  return Packet(axis, opcode,
                {static_cast<std::uint8_t>(value >> 24), static_cast<std::uint8_t>(value >> 16),
                 static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)});
}

// The update to both axes, left first, as every drive command ends.
inline const std::vector<Bytes> kUpdate = {{0x01, 0xE5, 0x00, 0x1A}, {0x00, 0xE6, 0x00, 0x1A}};
// The drive power to both axes, left first, as every drive command begins.
inline const std::vector<Bytes> kDrive = {Word(1, 0x77, WireFacts::kDrivePower),
                                          Word(0, 0x77, WireFacts::kDrivePower)};
// WheelKillPower: drive power, velocity 0, power 0, update, each left first.
inline const std::vector<Bytes> kStopSequence = {Word(1, 0x77, WireFacts::kDrivePower),
                                                 Word(0, 0x77, WireFacts::kDrivePower),
                                                 Long(1, 0x11, 0),
                                                 Long(0, 0x11, 0),
                                                 Word(1, 0x77, 0),
                                                 Word(0, 0x77, 0),
                                                 Packet(1, 0x1A),
                                                 Packet(0, 0x1A)};

inline ::testing::AssertionResult SamePackets(const std::vector<Bytes>& expected,
                                              const std::vector<Bytes>& actual) {
  std::string report;
  const std::size_t n = std::max(expected.size(), actual.size());
  for (std::size_t i = 0; i < n; ++i) {
    const std::string want = i < expected.size() ? Hex(expected[i]) : "(none)";
    const std::string got = i < actual.size() ? Hex(actual[i]) : "(none)";
    if (want != got)
      report += "\n  packet " + std::to_string(i) + ": expected " + want + ", got " + got;
  }
  if (report.empty()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << expected.size() << " packets expected, " << actual.size() << " sent" << report;
}

}  // namespace WirePackets
