// One object's link to its controller: the line, the locks its exchanges
// take, what the line still owes, the time-outs, the counters, the trace and
// where the lines go. The controller object, its odometer and its watchdog
// all exchange through Exchange and print through Print.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "LineSync.h"
#include "Mutex.h"
#include "NonCopyable.h"
#include "RovikDrive/RCMotion.h"
#include "SerialPort.h"
#include "TurnLock.h"

namespace RovikSerialWrapper {

class Link : public NonCopyable {
 public:
  // `trace` is the owner's trace switch, read at every exchange.
  Link(SerialPort& port, const std::atomic<bool>& trace);

  // Writes `cmd` and reads its reply of `replySize` bytes, traced, counted,
  // and recorded in `call` (null: no call), whose earlier misses shorten the
  // wait. False when no usable reply came; the reply then reads as zeros.
  bool Exchange(const PWDCmd_t& cmd, PWDReply_t& reply, unsigned replySize, CallOutcome* call);

  // The port moved to a new device: what the old line owed is not its.
  void Fresh();
  // Keeps every exchange of this object off the line while held.
  void HoldLine(bool hold);

  void SetReplyTimeout(std::uint32_t ms, std::uint32_t afterMissMs);
  std::uint32_t ReplyTimeoutMs() const { return replyTimeoutMs.load(std::memory_order_relaxed); }
  void SetReplyCheck(bool on) { replyCheck.store(on, std::memory_order_relaxed); }
  void SetOwnLock(bool on);
  LinkStatistics Statistics() const;

  // Prints `line` (whole, ending in "\n") to the sink: at once outside a
  // call, or once the calling thread's call has left every driver lock.
  void Print(LineKind kind, const char* line);
  // Hands `line` to the sink now; only where no driver lock is held.
  void Deliver(LineKind kind, const char* line);
  void SetSink(MessageSink sink, void* context);
  void SetSink(MessageSinkWithKind sink, void* context);

 private:
  enum class Result { Answered, TimedOut, LineFailed, Refused, OutOfStep };
  Result Transfer(const PWDCmd_t& cmd, PWDReply_t& reply, unsigned replySize, std::uint32_t limitMs,
                  std::uint32_t fullMs, bool check);
  TurnLock& EnterExchangeLock();
  // The line that says why an exchange failed, if it did.
  void PrintFailure(Result result, const PWDReply_t& reply);
  void Count(Result result, std::uint64_t roundTripMicros, CallOutcome* call);

  SerialPort& port;
  const std::atomic<bool>& trace;

  // Held for a whole exchange, waits for the line included, so the line's
  // bookkeeping and reads belong to one exchange at a time.
  Mutex lineMutex;
  TurnLock lineLock{lineMutex};
  LineSync sync;

  // The lock held from a write to its reply: the process's, or ownLock once
  // SetOwnLock(true). An exchange enters it and then checks it is still the
  // one, so no exchange of this object ever runs under the other.
  Mutex ownMutex;
  TurnLock ownLock{ownMutex};
  std::atomic<TurnLock*> exchangeLock;

  std::atomic<std::uint32_t> replyTimeoutMs{0};
  std::atomic<std::uint32_t> afterMissMs{0};
  std::atomic<bool> replyCheck{false};

  std::atomic<std::uint64_t> exchanges{0};
  std::atomic<std::uint64_t> failures{0};
  std::atomic<std::uint64_t> timeouts{0};
  std::atomic<std::uint64_t> badReplies{0};
  std::atomic<std::uint64_t> outOfStep{0};
  std::atomic<std::uint64_t> lastRoundTripMicros{0};
  std::atomic<std::uint64_t> maxRoundTripMicros{0};

  // The sink is called with no lock held, so that sinks of two objects may
  // call each other's object; a change of sink waits for the deliveries that
  // began with the old one, so its context may go once SetSink returns.
  std::mutex sinkLock;
  std::condition_variable deliveredAll;
  std::mutex sinkChange;
  MessageSink sink = nullptr;
  MessageSinkWithKind kindSink = nullptr;
  void* sinkContext = nullptr;
  std::uint64_t sinkGeneration = 0;
  unsigned delivering[2] = {0, 0};  // deliveries under way, by the parity of their generation
  void ChangeSink(MessageSink plain, MessageSinkWithKind withKind, void* context);
};

// Counts failed exchanges of the calling thread.
void CountFailureOnThisThread();

}  // namespace RovikSerialWrapper
