// Command packets and their checksums; the exchange itself is the link's.
#include "CallRecord.h"
#include "Packets.h"
#include "Protocol.h"
#include "RCMotionInternals.h"
#include "RovikDrive/RCMotion.h"

namespace RovikSerialWrapper {

namespace {

std::uint8_t High(std::uint16_t word) { return static_cast<std::uint8_t>(word >> 8); }
std::uint8_t Low(std::uint16_t word) { return static_cast<std::uint8_t>(word & 0xFF); }

}  // namespace

void RCMotion::SetCmd(PWDCmd_t& cmd, std::uint8_t axis, std::uint8_t opcode) {
  cmd = BarePacket(axis, opcode);
}

// Words travel high byte first, in bytes 4 and 5 behind the bare packet.
void RCMotion::SetCmd(PWDCmd_t& cmd, std::uint8_t axis, std::uint8_t opcode, std::uint16_t word) {
  SetCmd(cmd, axis, opcode);
  cmd.bytes[4] = High(word);
  cmd.bytes[5] = Low(word);
  // Byte 1 is the checksum that makes all bytes sum to 0 modulo 256, so it gives up what the new
  // bytes add: word 0x1234 lowers it by 0x46, and the cast wraps a result below zero.
  cmd.bytes[1] = static_cast<std::uint8_t>(cmd.bytes[1] - cmd.bytes[4] - cmd.bytes[5]);
  cmd.size = 6;
}

void RCMotion::SetCmd(PWDCmd_t& cmd, std::uint8_t axis, std::uint8_t opcode, std::uint16_t word1,
                      std::uint16_t word2) {
  SetCmd(cmd, axis, opcode, word1);
  cmd.bytes[6] = High(word2);
  cmd.bytes[7] = Low(word2);
  // The one-word form has already accounted for bytes 4 and 5; only the second word is taken off
  // here.
  cmd.bytes[1] = static_cast<std::uint8_t>(cmd.bytes[1] - cmd.bytes[6] - cmd.bytes[7]);
  cmd.size = 8;
}

// Every packet goes through here: traced, exchanged, counted, and a reply
// that failed reads as zeros.
PWDReply_t RCMotion::Send(const PWDCmd_t& cmd, unsigned count) {
  PWDReply_t reply;
  state->link.Exchange(cmd, reply, count, CurrentCallOutcome());
  return reply;
}

// A `count` above kCommandReplySize makes the link wait for a clear line before writing and refuse
// a reply with more bytes behind it.
PWDReply_t RCMotion::SendQuery(std::uint8_t axis, std::uint8_t opcode, unsigned count) {
  PWDCmd_t cmd;
  SetCmd(cmd, axis, opcode);
  return Send(cmd, count);
}

PWDReply_t RCMotion::SendCmd(std::uint8_t axis, std::uint8_t opcode) {
  // At this reply size the link skips that wait, so a command goes out even while earlier replies
  // are owed.
  return SendQuery(axis, opcode, Protocol::kCommandReplySize);
}

PWDReply_t RCMotion::SendCmd(std::uint8_t axis, std::uint8_t opcode, std::uint16_t word) {
  PWDCmd_t cmd;
  SetCmd(cmd, axis, opcode, word);
  return Send(cmd, Protocol::kCommandReplySize);
}

PWDReply_t RCMotion::SendCmd(std::uint8_t axis, std::uint8_t opcode, std::uint16_t word1,
                             std::uint16_t word2) {
  PWDCmd_t cmd;
  SetCmd(cmd, axis, opcode, word1, word2);
  return Send(cmd, Protocol::kCommandReplySize);
}

// The high half goes first: 0x00012345 is sent as words 0x0001 and 0x2345.
PWDReply_t RCMotion::SendCmd_L(std::uint8_t axis, std::uint8_t opcode, std::uint32_t value) {
  return SendCmd(axis, opcode, static_cast<std::uint16_t>(value >> 16),
                 static_cast<std::uint16_t>(value & 0xFFFF));
}

void RCMotion::Print(LineKind kind, const char* line) { state->link.Print(kind, line); }

}  // namespace RovikSerialWrapper
