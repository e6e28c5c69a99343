/*
 * Decides whether the bytes at the head of the input form a command packet, and builds the
 * checksum that makes a packet or reply sum to zero. CheckFrame takes the length from PacketLength
 * and reports a verdict without consuming anything; the caller drops the packet or skips a byte,
 * then asks again.
 */
#include "PacketFramer.h"

#include <cstdio>
#include <numeric>
#include <utility>

namespace RcmSim {
namespace {

std::uint8_t Sum(const std::uint8_t* data, std::size_t size) {
  return static_cast<std::uint8_t>(std::accumulate(data, data + size, 0u));
}

std::string HexByte(std::uint8_t value) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02x", value);
  return text;
}

FrameCheck Malformed(std::string problem) {
  return {FrameCheck::Verdict::kMalformed, 0, std::move(problem)};
}

}  // namespace

// Lengths include the four leading bytes, so 6 leaves room for a 16-bit value and 8 for a 32-bit
// one.
std::size_t PacketLength(std::uint8_t opcode) {
  switch (static_cast<Opcode>(opcode)) {
    case Opcode::kUpdate:
    case Opcode::kQueryPosition:
    case Opcode::kQueryVelocity:
    case Opcode::kInit39:
      return 4;
    case Opcode::kInitWord75:
    case Opcode::kSetPower:
    case Opcode::kInitWord80:
    case Opcode::kInitWordA0:
      return 6;
    case Opcode::kSetVelocity:
    case Opcode::kInitValue13:
    case Opcode::kInitValues90:
    case Opcode::kInitValues91:
      return 8;
  }
  return 0;
}

void SetChecksum(std::vector<std::uint8_t>& bytes) {
  // Cleared first so that the old checksum does not count. For 00 00 00 1a the sum is 1a and the
  // result e6; a sum of 0 gives 0x100, which the cast turns into 0. Needs at least two bytes.
  bytes[1] = 0;
  bytes[1] = static_cast<std::uint8_t>(0x100u - Sum(bytes.data(), bytes.size()));
}

std::string Hex(const std::uint8_t* data, std::size_t size) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(size * 3);
  for (std::size_t i = 0; i < size; ++i) {
    if (i > 0) text += ' ';
    text += kDigits[data[i] >> 4];
    text += kDigits[data[i] & 0x0F];
  }
  return text;
}

FrameCheck CheckFrame(const std::uint8_t* data, std::size_t size) {
  // Each test runs as soon as its byte is there, so a bad byte is dropped
  // without waiting for the rest of a packet it cannot belong to.
  if (size < 1) return {};
  if (data[0] > 1) return Malformed("axis " + HexByte(data[0]) + " is neither 0 nor 1");
  // Byte 1 is the checksum, which cannot be judged until the whole packet is there, so the next
  // test waits for byte 2.
  if (size < 3) return {};
  if (data[2] != 0) return Malformed("byte 2 is " + HexByte(data[2]) + ", not 0");
  if (size < 4) return {};
  const std::size_t length = PacketLength(data[3]);
  if (length == 0) return Malformed("unknown opcode " + HexByte(data[3]));
  if (size < length) return {};
  if (const std::uint8_t sum = Sum(data, length); sum != 0) {
    // Taking the excess off the received checksum gives the right one: 00 e7 00 1a sums to 01, so
    // e6 was expected.
    const auto expected = static_cast<std::uint8_t>(data[1] - sum);
    return Malformed("bad checksum " + HexByte(data[1]) + ", expected " + HexByte(expected));
  }
  return {FrameCheck::Verdict::kPacket, length, {}};
}

}  // namespace RcmSim
