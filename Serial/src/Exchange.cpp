// Command packets, their checksums and the command/reply exchange.
#include <algorithm>
#include <chrono>
#include <cstdio>

#include "LinkState.h"
#include "Mutex.h"
#include "Output.h"
#include "Protocol.h"
#include "RovikDrive/RCMotion.h"
#include "SerialPort.h"

namespace RovikSerialWrapper {

namespace {

thread_local std::uint64_t failuresOnThisThread = 0;

std::uint8_t High(std::uint16_t word) { return static_cast<std::uint8_t>(word >> 8); }
std::uint8_t Low(std::uint16_t word) { return static_cast<std::uint8_t>(word & 0xFF); }

// Each trace line is formatted whole and printed in one call, so lines of
// several threads never tear.
template <typename Print>
void TraceCommand(const PWDCmd_t& cmd, Print print) {
  char line[64];
  int n = std::snprintf(line, sizeof line, "Command: size= %d, cmd=%02x %02x %02x %02x", cmd.size,
                        cmd.bytes[0], cmd.bytes[1], cmd.bytes[2], cmd.bytes[3]);
  for (unsigned i = 4; i < cmd.size && i < sizeof cmd.bytes; ++i)
    n += std::snprintf(line + n, sizeof line - static_cast<unsigned>(n), " %02x", cmd.bytes[i]);
  std::snprintf(line + n, sizeof line - static_cast<unsigned>(n), "\n");
  print(line);
}

template <typename Print>
void TraceReply(const PWDReply_t& reply, Print print) {
  char line[64];
  int n =
      std::snprintf(line, sizeof line, "Reply:   Status= %02x, Check= %02x, Data=", reply.bytes[0],
                    reply.bytes[1]);
  for (unsigned i = 2; i < reply.size && i < sizeof reply.bytes; ++i)
    n += std::snprintf(line + n, sizeof line - static_cast<unsigned>(n), " %02x", reply.bytes[i]);
  std::snprintf(line + n, sizeof line - static_cast<unsigned>(n), "\n");
  print(line);
}

// One exchange with its trace lines around it: the command line before the
// lock is taken, the reply line after it is left.
// The trace shows what came, a reply cut short or refused included; the caller
// then gets zeros, so a value whose reply failed reads 0.
template <typename Exchange, typename Print>
PWDReply_t Traced(bool trace, const PWDCmd_t& cmd, Exchange exchange, Print print) {
  if (trace) TraceCommand(cmd, print);
  PWDReply_t reply;
  const bool usable = exchange(reply);
  if (trace) TraceReply(reply, print);
  if (!usable)
    for (auto& byte : reply.bytes) byte = 0;
  return reply;
}

// Replies carry the packets' checksum rule: all their bytes sum to 0 modulo 256.
bool SumsToZero(const PWDReply_t& reply) {
  unsigned sum = 0;
  for (unsigned i = 0; i < reply.size && i < sizeof reply.bytes; ++i) sum += reply.bytes[i];
  return (sum & 0xFFu) == 0;
}

void KeepLargest(std::atomic<std::uint64_t>& largest, std::uint64_t value) {
  std::uint64_t seen = largest.load(std::memory_order_relaxed);
  while (value > seen && !largest.compare_exchange_weak(seen, value, std::memory_order_relaxed)) {
  }
}

}  // namespace

void CountFailureOnThisThread() { ++failuresOnThisThread; }

std::uint64_t RCMotion::FailuresOnThisThread() { return failuresOnThisThread; }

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

void RCMotion::SendCmd(PWDCmd_t& cmd, PWDReply_t& reply, unsigned count) {
  if (!ExchangeOnce(cmd, reply, count))
    for (auto& byte : reply.bytes) byte = 0;
}

bool RCMotion::ExchangeOnce(PWDCmd_t& cmd, PWDReply_t& reply, unsigned count) {
  // Bytes a failed read leaves unfilled read as zero, never as stale memory.
  for (auto& byte : reply.bytes) byte = 0;
  reply.size = count;
  const std::uint32_t fullMs = state->replyTimeoutMs.load(std::memory_order_relaxed);
  CallOutcome* outcome = CurrentCallOutcome();
  // Once a reply of this call went unanswered, the rest of the call waits less.
  std::uint32_t limitMs = fullMs;
  if (fullMs != 0 && outcome != nullptr && outcome->timeouts > 0)
    limitMs = std::min(fullMs, state->afterMissMs.load(std::memory_order_relaxed));
  const bool check = state->replyCheck.load(std::memory_order_relaxed);

  Mutex& held = state->EnterExchangeLock();
  const auto start = SerialPort::Clock::now();
  const auto deadline = fullMs != 0 ? start + std::chrono::milliseconds(limitMs)
                                    : SerialPort::Clock::time_point::max();
  LineDebt& debt = state->debt;
  if (state->freshLine.exchange(false, std::memory_order_relaxed)) debt = LineDebt{};
  debt.BeforeWrite(*port, deadline);
  // A failed write shows up as the read that follows it.
  port->Write(cmd.bytes, cmd.size);
  // Bytes still owed by earlier replies come before this one's: they are dropped.
  bool ok = debt.Settle(*port, deadline);
  unsigned received = 0;
  if (ok) {
    ok = port->ReadBy(reply.bytes, reply.size, deadline);
    received = port->Received();
  }
  const auto micros = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::microseconds>(SerialPort::Clock::now() - start)
          .count());
  const bool timedOut = !ok && port->TimedOut();
  bool refused = false;
  if (!ok) {
    debt.Failed(reply.size - received, timedOut, start + 2 * std::chrono::milliseconds(fullMs));
  } else if (check && !SumsToZero(reply)) {
    refused = true;
    // What follows a garbled reply may be out of step with the packets.
    debt.Failed(0, false, start);
  }
  held.Leave();

  // Printed outside the lock, so a sink may use other objects.
  char refusal[96];
  if (refused) {
    std::snprintf(refusal, sizeof refusal,
                  "RCMotion: reply refused by the reply check: Status= %02x, Check= %02x\n",
                  reply.bytes[0], reply.bytes[1]);
  }
  if (!ok || refused) Print(refused ? refusal : "failure on read!\n");

  state->exchanges.fetch_add(1, std::memory_order_relaxed);
  if (outcome != nullptr) ++outcome->exchanges;
  if (ok && !refused) {
    state->lastRoundTripMicros.store(micros, std::memory_order_relaxed);
    KeepLargest(state->maxRoundTripMicros, micros);
    return true;
  }
  CountFailureOnThisThread();
  state->failures.fetch_add(1, std::memory_order_relaxed);
  if (outcome != nullptr) ++outcome->failures;
  if (timedOut) {
    state->timeouts.fetch_add(1, std::memory_order_relaxed);
    if (outcome != nullptr) ++outcome->timeouts;
  }
  if (refused) {
    state->badReplies.fetch_add(1, std::memory_order_relaxed);
    if (outcome != nullptr) ++outcome->badReplies;
  }
  return false;
}

PWDReply_t RCMotion::SendQuery(std::uint8_t axis, std::uint8_t opcode, unsigned count) {
  PWDCmd_t cmd;
  SetCmd(cmd, axis, opcode);
  return Traced(
      debug.load(std::memory_order_relaxed), cmd,
      [&](PWDReply_t& reply) { return ExchangeOnce(cmd, reply, count); },
      [this](const char* line) { Print(line); });
}

PWDReply_t RCMotion::SendCmd(std::uint8_t axis, std::uint8_t opcode) {
  return SendQuery(axis, opcode, Protocol::kCommandReplySize);
}

PWDReply_t RCMotion::SendCmd(std::uint8_t axis, std::uint8_t opcode, std::uint16_t word) {
  PWDCmd_t cmd;
  SetCmd(cmd, axis, opcode, word);
  return Traced(
      debug.load(std::memory_order_relaxed), cmd,
      [&](PWDReply_t& reply) { return ExchangeOnce(cmd, reply, Protocol::kCommandReplySize); },
      [this](const char* line) { Print(line); });
}

PWDReply_t RCMotion::SendCmd(std::uint8_t axis, std::uint8_t opcode, std::uint16_t word1,
                             std::uint16_t word2) {
  PWDCmd_t cmd;
  SetCmd(cmd, axis, opcode, word1, word2);
  return Traced(
      debug.load(std::memory_order_relaxed), cmd,
      [&](PWDReply_t& reply) { return ExchangeOnce(cmd, reply, Protocol::kCommandReplySize); },
      [this](const char* line) { Print(line); });
}

PWDReply_t RCMotion::SendCmd_L(std::uint8_t axis, std::uint8_t opcode, std::uint32_t value) {
  return SendCmd(axis, opcode, static_cast<std::uint16_t>(value >> 16),
                 static_cast<std::uint16_t>(value & 0xFFFF));
}

void RCMotion::Print(const char* line) {
  ScopedLock hold(state->sinkLock);
  if (state->sink != nullptr) {
    state->sink(line, state->sinkContext);
  } else {
    PrintToStandardOutput(line, nullptr);
  }
}

}  // namespace RovikSerialWrapper
