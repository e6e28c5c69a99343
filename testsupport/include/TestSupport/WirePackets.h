// Packets and replies written out byte for byte, for every test of the wire:
// built from their fields here rather than taken from the driver or the
// simulator, and comparisons that print the packets that differ in hex.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <vector>

#include "TestSupport/WireFacts.h"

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

inline std::uint8_t Sum(const Bytes& bytes) {
  unsigned sum = 0;
  for (const std::uint8_t byte : bytes) sum += byte;
  return static_cast<std::uint8_t>(sum);
}

// Fills byte 1 so the packet's bytes add up to zero, as the controller demands.
inline Bytes WithChecksum(Bytes bytes) {
  bytes[1] = 0;
  bytes[1] = static_cast<std::uint8_t>(0x100u - Sum(bytes));
  return bytes;
}

// A packet from its axis, opcode and data bytes, with its checksum.
inline Bytes Packet(std::uint8_t axis, std::uint8_t opcode,
                    std::initializer_list<std::uint8_t> data = {}) {
  Bytes bytes{axis, 0, 0, opcode};
  bytes.insert(bytes.end(), data);
  return WithChecksum(bytes);
}

// A packet carrying a 16-bit or a 32-bit value, most significant byte first.

inline Bytes Word(std::uint8_t axis, std::uint8_t opcode, std::uint16_t word) {
  return Packet(axis, opcode,
                {static_cast<std::uint8_t>(word >> 8), static_cast<std::uint8_t>(word)});
}

inline Bytes Long(std::uint8_t axis, std::uint8_t opcode, std::uint32_t value) {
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
