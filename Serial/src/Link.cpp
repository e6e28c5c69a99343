#include "Link.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "CallRecord.h"
#include "CommandLock.h"
#include "Output.h"
#include "Protocol.h"

namespace RovikSerialWrapper {

namespace {

using Clock = SerialPort::Clock;

thread_local std::uint64_t failuresOnThisThread = 0;

// A reply given up on may still come this many reply time-outs after its write.
constexpr int kLateRepliesWithin = 4;

// Each trace line is formatted whole and printed in one call, so lines of
// several threads never tear.
void TraceCommand(const PWDCmd_t& cmd, Link& link) {
  char line[64];
  int n = std::snprintf(line, sizeof line, "Command: size= %d, cmd=%02x %02x %02x %02x", cmd.size,
                        cmd.bytes[0], cmd.bytes[1], cmd.bytes[2], cmd.bytes[3]);
  for (unsigned i = 4; i < cmd.size && i < sizeof cmd.bytes; ++i)
    n += std::snprintf(line + n, sizeof line - static_cast<unsigned>(n), " %02x", cmd.bytes[i]);
  std::snprintf(line + n, sizeof line - static_cast<unsigned>(n), "\n");
  link.Print(LineKind::Trace, line);
}

// The trace shows what came, a reply cut short or refused included; the
// caller then gets zeros, so a value whose reply failed reads 0.
void TraceReply(const PWDReply_t& reply, Link& link) {
  char line[64];
  int n =
      std::snprintf(line, sizeof line, "Reply:   Status= %02x, Check= %02x, Data=", reply.bytes[0],
                    reply.bytes[1]);
  for (unsigned i = 2; i < reply.size && i < sizeof reply.bytes; ++i)
    n += std::snprintf(line + n, sizeof line - static_cast<unsigned>(n), " %02x", reply.bytes[i]);
  std::snprintf(line + n, sizeof line - static_cast<unsigned>(n), "\n");
  link.Print(LineKind::Trace, line);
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

Clock::time_point After(Clock::time_point from, std::uint32_t ms) {
  return from + std::chrono::milliseconds(ms);
}

}  // namespace

void CountFailureOnThisThread() { ++failuresOnThisThread; }

std::uint64_t RCMotion::FailuresOnThisThread() { return failuresOnThisThread; }

Link::Link(SerialPort& line, const std::atomic<bool>& traceSwitch)
    : port(line), trace(traceSwitch), exchangeLock(&commandTurns) {}

TurnLock& Link::EnterExchangeLock() {
  for (;;) {
    TurnLock* lock = exchangeLock.load(std::memory_order_acquire);
    lock->Enter();
    if (exchangeLock.load(std::memory_order_acquire) == lock) return *lock;
    lock->Leave();
  }
}

void Link::SetOwnLock(bool on) {
  TurnLock* const wanted = on ? &ownLock : &commandTurns;
  // Taking the lock in force waits for an exchange under it; exchanges that
  // enter it afterwards see the change and take the new one.
  TurnLock& now = EnterExchangeLock();
  exchangeLock.store(wanted, std::memory_order_release);
  now.Leave();
}

void Link::Fresh() {
  ScopedTurn line(lineLock);
  sync.Reset();
}

void Link::HoldLine(bool hold) {
  if (hold) {
    lineLock.Enter();
  } else {
    lineLock.Leave();
  }
}

void Link::SetReplyTimeout(std::uint32_t ms, std::uint32_t afterMiss) {
  afterMissMs.store(afterMiss, std::memory_order_relaxed);
  replyTimeoutMs.store(ms, std::memory_order_relaxed);
}

Link::Result Link::Transfer(const PWDCmd_t& cmd, PWDReply_t& reply, unsigned replySize,
                            std::uint32_t limitMs, std::uint32_t fullMs, bool check) {
  const bool limited = fullMs != 0;
  TurnLock& held = EnterExchangeLock();
  const auto writtenAt = Clock::now();
  // A failed write shows up as the read that follows it.
  port.Write(cmd.bytes, cmd.size);
  const bool whole = port.ReadBy(reply.bytes, replySize,
                                 limited ? After(writtenAt, limitMs) : Clock::time_point::max());
  const unsigned received = port.Received();
  const bool timedOut = !whole && port.TimedOut();
  held.Leave();

  if (!whole) {
    if (!timedOut) {
      sync.LineFailed();
      return Result::LineFailed;
    }
    sync.GaveUp(replySize - std::min(received, replySize),
                After(writtenAt, kLateRepliesWithin * fullMs));
    return Result::TimedOut;
  }
  // What follows a query's reply is looked at even when the reply is refused,
  // so that it is dropped; the refusal says more about the line.
  const bool followed = replySize > Protocol::kCommandReplySize && sync.FollowedByMore(port);
  if (check && !SumsToZero(reply)) {
    // The bytes may have been something else, and the packet's own reply may
    // still come, as a reply would, within a time-out.
    sync.GaveUp(replySize, After(Clock::now(), fullMs));
    return Result::Refused;
  }
  return followed ? Result::OutOfStep : Result::Answered;
}

bool Link::Exchange(const PWDCmd_t& cmd, PWDReply_t& reply, unsigned replySize, CallOutcome* call) {
  // A call's lines are held back already; these are for an exchange outside one.
  const DeferredLines lines;
  // Bytes a failed read leaves unfilled read as zero, never as stale memory.
  for (auto& byte : reply.bytes) byte = 0;
  reply.size = replySize;
  const std::uint32_t fullMs = replyTimeoutMs.load(std::memory_order_relaxed);
  // Once a reply of this call went unanswered, the rest of the call waits less.
  std::uint32_t limitMs = fullMs;
  if (fullMs != 0 && call != nullptr && call->timeouts > 0)
    limitMs = std::min(fullMs, afterMissMs.load(std::memory_order_relaxed));
  const bool check = replyCheck.load(std::memory_order_relaxed);
  const bool tracing = trace.load(std::memory_order_relaxed);

  Result result = Result::Answered;
  const auto start = Clock::now();
  {
    ScopedTurn line(lineLock);
    // What came unasked since the last exchange is dropped before every write.
    sync.Absorb(port);
    LineSync::Clear clear = LineSync::Clear::Ready;
    // A query's reply carries a value: it is written only on a line that owes nothing.
    if (replySize > Protocol::kCommandReplySize)
      clear = sync.WaitUntilClear(
          port, fullMs != 0 ? After(Clock::now(), limitMs) : Clock::time_point::max());
    if (clear == LineSync::Clear::Ready) {
      if (tracing) TraceCommand(cmd, *this);
      result = Transfer(cmd, reply, replySize, limitMs, fullMs, check);
      // The failure is said before the trace shows what came.
      PrintFailure(result, reply);
      if (tracing) TraceReply(reply, *this);
    } else {
      result = clear == LineSync::Clear::OutOfTime ? Result::TimedOut : Result::LineFailed;
      PrintFailure(result, reply);
    }
  }
  const auto micros = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count());
  if (result != Result::Answered)
    for (auto& byte : reply.bytes) byte = 0;
  Count(result, micros, call);
  return result == Result::Answered;
}

void Link::PrintFailure(Result result, const PWDReply_t& reply) {
  if (result == Result::Refused) {
    char refusal[96];
    std::snprintf(refusal, sizeof refusal,
                  "RCMotion: reply refused by the reply check: Status= %02x, Check= %02x\n",
                  reply.bytes[0], reply.bytes[1]);
    Print(LineKind::Failure, refusal);
  } else if (result == Result::OutOfStep) {
    Print(LineKind::Failure,
          "RCMotion: reply not taken: more bytes came than the packet's reply; the line was "
          "out of step\n");
  } else if (result != Result::Answered) {
    Print(LineKind::Failure, "failure on read!\n");
  }
}

void Link::Count(Result result, std::uint64_t micros, CallOutcome* call) {
  exchanges.fetch_add(1, std::memory_order_relaxed);
  if (call != nullptr) ++call->exchanges;
  if (result == Result::Answered) {
    lastRoundTripMicros.store(micros, std::memory_order_relaxed);
    KeepLargest(maxRoundTripMicros, micros);
    return;
  }
  CountFailureOnThisThread();
  failures.fetch_add(1, std::memory_order_relaxed);
  if (call != nullptr) ++call->failures;
  if (result == Result::TimedOut) {
    timeouts.fetch_add(1, std::memory_order_relaxed);
    if (call != nullptr) ++call->timeouts;
  } else if (result == Result::Refused) {
    badReplies.fetch_add(1, std::memory_order_relaxed);
    if (call != nullptr) ++call->badReplies;
  } else if (result == Result::OutOfStep) {
    outOfStep.fetch_add(1, std::memory_order_relaxed);
    if (call != nullptr) ++call->outOfStep;
  }
}

LinkStatistics Link::Statistics() const {
  LinkStatistics now;
  now.exchanges = exchanges.load(std::memory_order_relaxed);
  now.failures = failures.load(std::memory_order_relaxed);
  now.timeouts = timeouts.load(std::memory_order_relaxed);
  now.badReplies = badReplies.load(std::memory_order_relaxed);
  now.outOfStep = outOfStep.load(std::memory_order_relaxed);
  now.lastRoundTripMicros = lastRoundTripMicros.load(std::memory_order_relaxed);
  now.maxRoundTripMicros = maxRoundTripMicros.load(std::memory_order_relaxed);
  return now;
}

void Link::Print(LineKind kind, const char* line) {
  if (!DeferLine(*this, kind, line)) Deliver(kind, line);
}

void Link::Deliver(LineKind kind, const char* line) {
  MessageSink plain = nullptr;
  MessageSinkWithKind withKind = nullptr;
  void* context = nullptr;
  unsigned parity = 0;
  {
    std::lock_guard<std::mutex> hold(sinkLock);
    plain = sink;
    withKind = kindSink;
    context = sinkContext;
    parity = static_cast<unsigned>(sinkGeneration & 1u);
    ++delivering[parity];
  }
  if (withKind != nullptr) {
    withKind(kind, line, context);
  } else if (plain != nullptr) {
    plain(line, context);
  } else {
    PrintToStandardOutput(line, nullptr);
  }
  {
    std::lock_guard<std::mutex> hold(sinkLock);
    --delivering[parity];
  }
  deliveredAll.notify_all();
}

void Link::ChangeSink(MessageSink plain, MessageSinkWithKind withKind, void* context) {
  // One change at a time, so that at most two generations are ever delivering.
  std::lock_guard<std::mutex> changing(sinkChange);
  std::unique_lock<std::mutex> hold(sinkLock);
  const unsigned old = static_cast<unsigned>(sinkGeneration & 1u);
  sink = plain;
  kindSink = withKind;
  sinkContext = context;
  ++sinkGeneration;
  deliveredAll.wait(hold, [&] { return delivering[old] == 0; });
}

void Link::SetSink(MessageSink newSink, void* context) { ChangeSink(newSink, nullptr, context); }

void Link::SetSink(MessageSinkWithKind newSink, void* context) {
  ChangeSink(nullptr, newSink, context);
}

}  // namespace RovikSerialWrapper
