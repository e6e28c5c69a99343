// The interpreter's numbers as the driver's parameters: doubles checked for
// range and integer value, nothing rounded behind the caller's back.
#pragma once

#include <cmath>
#include <cstdint>
#include <optional>

namespace RovikDriveMex {

// A raw velocity is any integer in [-2^31, 2^32): a signed value or the 32-bit
// pattern itself, sent as that pattern.
inline std::optional<std::uint32_t> RawVelocityPattern(double value) {
  if (!(value >= -2147483648.0 && value < 4294967296.0) || value != std::trunc(value)) {
    return std::nullopt;
  }
  return static_cast<std::uint32_t>(static_cast<std::int64_t>(value) & 0xFFFFFFFF);
}

inline std::optional<std::uint16_t> PowerWord(double value) {
  if (!(value >= 0.0 && value <= 65535.0) || value != std::trunc(value)) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

inline std::optional<std::uint32_t> Milliseconds(double value) {
  if (!(value >= 0.0 && value <= 4294967295.0) || value != std::trunc(value)) return std::nullopt;
  return static_cast<std::uint32_t>(value);
}

// A value that fits in a double exactly, as a MATLAB number is: encoder counts
// and handle ids.
constexpr double kLargestExactInteger = 9007199254740992.0;  // 2^53

}  // namespace RovikDriveMex
