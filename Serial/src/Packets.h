// The packets and replies as the wire has them, for every part of the driver
// that builds or reads one.
#pragma once

#include <cstdint>

#include "RovikDrive/RCMotion.h"

namespace RovikSerialWrapper {

// The packet without data for `opcode` on `axis`: the checksum byte makes the
// 8-bit sum of the whole packet zero.
inline PWDCmd_t BarePacket(std::uint8_t axis, std::uint8_t opcode) {
  PWDCmd_t cmd{};
  cmd.bytes[0] = axis;
  cmd.bytes[1] = static_cast<std::uint8_t>(0u - axis - opcode);
  cmd.bytes[2] = 0;
  cmd.bytes[3] = opcode;
  cmd.size = 4;
  return cmd;
}

// A query reply's signed 32-bit value, most significant byte first.
inline EncoderCount ReplyValue(const PWDReply_t& reply) {
  const std::uint32_t value = static_cast<std::uint32_t>(reply.bytes[2]) << 24 |
                              static_cast<std::uint32_t>(reply.bytes[3]) << 16 |
                              static_cast<std::uint32_t>(reply.bytes[4]) << 8 | reply.bytes[5];
  return static_cast<std::int32_t>(value);
}

}  // namespace RovikSerialWrapper
