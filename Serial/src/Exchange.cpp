// Command packets, their checksums and the command/reply exchange.
#include <cstdio>

#include "Mutex.h"
#include "Protocol.h"
#include "RovikDrive/RCMotion.h"
#include "SerialPort.h"

namespace RovikSerialWrapper {

namespace {

std::uint8_t High(std::uint16_t word) { return static_cast<std::uint8_t>(word >> 8); }
std::uint8_t Low(std::uint16_t word) { return static_cast<std::uint8_t>(word & 0xFF); }

void TraceCommand(const PWDCmd_t& cmd) {
  std::printf("Command: size= %d, cmd=%02x %02x %02x %02x", cmd.size, cmd.bytes[0], cmd.bytes[1],
              cmd.bytes[2], cmd.bytes[3]);
  for (unsigned i = 4; i < cmd.size; ++i) std::printf(" %02x", cmd.bytes[i]);
  std::printf("\n");
}

void TraceReply(const PWDReply_t& reply) {
  std::printf("Reply:   Status= %02x, Check= %02x, Data=", reply.bytes[0], reply.bytes[1]);
  for (unsigned i = 2; i < reply.size; ++i) std::printf(" %02x", reply.bytes[i]);
  std::printf("\n");
}

}  // namespace

// The checksum byte makes the 8-bit sum of the whole packet zero.
void RCMotion::SetCmd(PWDCmd_t& cmd, std::uint8_t axis, std::uint8_t opcode) {
  cmd.bytes[0] = axis;
  cmd.bytes[1] = static_cast<std::uint8_t>(0u - axis - opcode);
  cmd.bytes[2] = 0;
  cmd.bytes[3] = opcode;
  cmd.size = 4;
}

void RCMotion::SetCmd(PWDCmd_t& cmd, std::uint8_t axis, std::uint8_t opcode, std::uint16_t word) {
  SetCmd(cmd, axis, opcode);
  cmd.bytes[4] = High(word);
  cmd.bytes[5] = Low(word);
  cmd.bytes[1] = static_cast<std::uint8_t>(cmd.bytes[1] - cmd.bytes[4] - cmd.bytes[5]);
  cmd.size = 6;
}

void RCMotion::SetCmd(PWDCmd_t& cmd, std::uint8_t axis, std::uint8_t opcode, std::uint16_t word1,
                      std::uint16_t word2) {
  SetCmd(cmd, axis, opcode, word1);
  cmd.bytes[6] = High(word2);
  cmd.bytes[7] = Low(word2);
  cmd.bytes[1] = static_cast<std::uint8_t>(cmd.bytes[1] - cmd.bytes[6] - cmd.bytes[7]);
  cmd.size = 8;
}

bool RCMotion::Exchange(const PWDCmd_t& cmd, PWDReply_t& reply) {
  commandLock.Enter();
  // A failed write shows up as the read that follows it.
  port->Write(cmd.bytes, cmd.size);
  const bool ok = port->Read(reply.bytes, reply.size);
  if (!ok) {
    std::printf("failure on read!\n");
    std::fflush(stdout);
  }
  commandLock.Leave();
  return ok;
}

bool RCMotion::Send(const PWDCmd_t& cmd, PWDReply_t& reply, unsigned count) {
  // Bytes a failed read leaves unfilled read as zero, never as stale memory.
  reply = PWDReply_t{};
  reply.size = count;
  const bool trace = debug.load(std::memory_order_relaxed);
  if (trace) TraceCommand(cmd);
  const bool ok = Exchange(cmd, reply);
  if (trace) TraceReply(reply);
  return ok;
}

PWDReply_t RCMotion::SendCmd(std::uint8_t axis, std::uint8_t opcode) {
  PWDCmd_t cmd;
  SetCmd(cmd, axis, opcode);
  PWDReply_t reply;
  Send(cmd, reply, Protocol::kCommandReplySize);
  return reply;
}

PWDReply_t RCMotion::SendCmd(std::uint8_t axis, std::uint8_t opcode, std::uint16_t word) {
  PWDCmd_t cmd;
  SetCmd(cmd, axis, opcode, word);
  PWDReply_t reply;
  Send(cmd, reply, Protocol::kCommandReplySize);
  return reply;
}

PWDReply_t RCMotion::SendCmd(std::uint8_t axis, std::uint8_t opcode, std::uint16_t word1,
                             std::uint16_t word2) {
  PWDCmd_t cmd;
  SetCmd(cmd, axis, opcode, word1, word2);
  PWDReply_t reply;
  Send(cmd, reply, Protocol::kCommandReplySize);
  return reply;
}

PWDReply_t RCMotion::SendCmd_L(std::uint8_t axis, std::uint8_t opcode, std::uint32_t value) {
  return SendCmd(axis, opcode, static_cast<std::uint16_t>(value >> 16),
                 static_cast<std::uint16_t>(value & 0xFFFF));
}

bool RCMotion::Query(std::uint8_t axis, std::uint8_t opcode, unsigned count, PWDReply_t& reply) {
  PWDCmd_t cmd;
  SetCmd(cmd, axis, opcode);
  return Send(cmd, reply, count);
}

PWDReply_t RCMotion::SendQuery(std::uint8_t axis, std::uint8_t opcode, unsigned count) {
  PWDReply_t reply;
  Query(axis, opcode, count, reply);
  return reply;
}

void RCMotion::SendCmd(PWDCmd_t& cmd, PWDReply_t& reply, unsigned count) {
  reply = PWDReply_t{};
  reply.size = count;
  Exchange(cmd, reply);
}

}  // namespace RovikSerialWrapper
