// The command packets as the controller frames them off the line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace RcmSim {

enum class Opcode : std::uint8_t {
  kSetVelocity = 0x11,
  kInitValue13 = 0x13,
  kUpdate = 0x1A,
  kQueryPosition = 0x1D,
  kQueryVelocity = 0x1E,
  kInit39 = 0x39,
  kInitWord75 = 0x75,
  kSetPower = 0x77,
  kInitWord80 = 0x80,
  kInitValues90 = 0x90,
  kInitValues91 = 0x91,
  kInitWordA0 = 0xA0,
};

// Bytes in a packet with this opcode; 0 for an opcode the controller does not know.
std::size_t PacketLength(std::uint8_t opcode);

// Makes the 8-bit sum of `bytes` zero by setting bytes[1].
void SetChecksum(std::vector<std::uint8_t>& bytes);

// "00 e6 00 1a"
std::string Hex(const std::uint8_t* data, std::size_t size);

struct FrameCheck {
  enum class Verdict { kIncomplete, kPacket, kMalformed };
  Verdict verdict = Verdict::kIncomplete;
  std::size_t length = 0;  // kPacket only
  std::string problem;     // kMalformed only
};

// Judges the bytes at the head of the input: a whole packet, the start of
// one, or bytes that cannot start one.
FrameCheck CheckFrame(const std::uint8_t* data, std::size_t size);

}  // namespace RcmSim
