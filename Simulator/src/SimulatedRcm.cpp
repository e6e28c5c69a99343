#include "RcmSim/SimulatedRcm.h"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <utility>

#include "Controller.h"
#include "PacketFramer.h"
#include "PseudoTerminal.h"
#include "ReplyFaults.h"

namespace RcmSim {
namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kByteTime = std::chrono::microseconds(40);  // one 8N1 byte at 250000 baud
constexpr std::size_t kReadChunk = 4096;                   // bytes taken off the line at a time
// Before a hang-up, how long the client gets to read what was sent, and how
// often the worker looks whether it has.
constexpr auto kHangUpLinger = std::chrono::milliseconds(500);
constexpr auto kHangUpCheck = std::chrono::microseconds(200);
// Bytes written to the master reach the client's queue through a kernel work
// item; under load an empty queue may only mean they have not arrived yet, so
// it must stay empty this long before the line is cut.
constexpr auto kHangUpSettle = std::chrono::milliseconds(5);

void CheckAxis(int axis) {
  if (axis != 0 && axis != 1) {
    throw std::out_of_range("axis " + std::to_string(axis) + " is neither 0 nor 1");
  }
}

void KeepEarliest(std::optional<Clock::time_point>& deadline, Clock::time_point candidate) {
  if (!deadline || candidate < *deadline) deadline = candidate;
}

}  // namespace

struct SimulatedRcm::Impl {
  struct Record {
    std::vector<std::uint8_t> bytes;
    Timing timing;
  };
  // One write of a reply: bytes [begin, end) go out no earlier than `at`.
  struct Chunk {
    std::size_t begin;
    std::size_t end;
    Clock::time_point at;
  };
  struct Reply {
    std::uint64_t serial;
    bool unasked = false;  // SendGarbage()'s bytes: no packet, no hold, no delay
    std::vector<std::uint8_t> bytes;
    Clock::time_point readyAt;
    bool started = false;
    bool hangsUp = false;
    std::vector<Chunk> chunks;
    std::size_t nextChunk = 0;  // the first chunk not handed to the line yet
    // Once every chunk is handed over: how many bytes the line had been
    // handed by then, so the reply is out once that many were written.
    std::optional<std::uint64_t> endsAt;
  };

  explicit Impl(Options chosen)
      : options(std::move(chosen)), controller(options.manualClock, options.stampReplies) {}

  void Run();
  void TakeInput(const std::uint8_t* data, std::size_t size, Clock::time_point arrived);
  void ProcessInput(Clock::time_point now, std::optional<Clock::time_point>& deadline);
  void HandlePacket(std::vector<std::uint8_t> bytes, Clock::time_point firstByte,
                    Clock::time_point complete);
  bool SendReplies(Clock::time_point now, std::optional<Clock::time_point>& deadline);
  void StartReply(Reply& reply, Clock::time_point now);
  void LingerOrHangUp(Clock::time_point now, std::optional<Clock::time_point>& deadline);
  void Finish(const Reply& reply, Clock::time_point wroteAt);
  void LineFailed(const std::string& what);
  void EndLine();
  // What belonged to the line alone, cleared when another replaces it.
  void ForgetLine();
  void Stop();
  // Trace lines are only made for a listener.
  bool Tracing() const { return static_cast<bool>(options.trace); }

  const Options options;
  // Replaced only while the worker is stopped; otherwise touched under `mutex`
  // or by the worker.
  std::unique_ptr<PseudoTerminal> line = std::make_unique<PseudoTerminal>();
  // Keeps HangUp() and ReplaceLine() one at a time; taken before `mutex`.
  std::mutex lineChange;

  mutable std::mutex mutex;
  mutable std::condition_variable recorded;
  std::condition_variable lineEnded;
  bool stopping = false;
  bool hungUp = false;
  bool hangUpNow = false;     // HangUp() asked the worker to close the line
  bool changingLine = false;  // ReplaceLine() waits for the worker to end

  // Bytes read but not yet framed, with the time each came off the line.
  std::vector<std::uint8_t> input;
  std::vector<Clock::time_point> arrivals;
  std::size_t inputHead = 0;
  // The fault line of the bytes being skipped since the last good packet: a
  // broken packet and the resync through its remains make one line.
  std::optional<std::size_t> openFault;
  // With paceAsWire: when the last framed packet's final byte came off the
  // wire, and when the last reply's final byte will have crossed it. Pacing
  // follows these ideal times, so a late wake-up does not add up.
  Clock::time_point wireFreeAt;
  Clock::time_point replyWireFreeAt;

  std::vector<Record> records;
  std::uint64_t firstSerial = 0;  // serial of records.front()
  std::uint64_t nextSerial = 0;
  std::vector<std::string> faults;

  std::deque<Reply> replies;
  // Bytes handed to the line and not written yet, and the running totals of
  // both, which tell when a reply's last byte went out.
  std::vector<std::uint8_t> outgoing;
  std::uint64_t handedOver = 0;
  std::uint64_t written = 0;
  bool holding = false;
  std::size_t releasesLeft = 0;  // replies that may pass while holding
  std::vector<std::size_t> splitPieces;
  std::chrono::microseconds splitGap{0};
  std::chrono::microseconds delay{0};
  ReplyFaults replyFaults;
  std::optional<std::size_t> hangUpAfter;
  // Set once a reply was cut: the line closes by then at the latest.
  std::optional<Clock::time_point> hangUpBy;
  std::optional<Clock::time_point> clientQuietSince;

  Controller controller;

  std::vector<std::string> traceLines;
  std::vector<std::string> logLines;
  // The worker's own, kept here rather than on its stack: see Run().
  std::array<std::uint8_t, kReadChunk> readBuffer{};
  std::thread worker;
};

// Nothing the worker allocates is held by its stack alone while it waits: a
// leak check run meanwhile (a fuzzer runs one after each input) may not find a
// live thread's stack once thread ids have gone round, and would report it.
void SimulatedRcm::Impl::Run() {
  PseudoTerminal::PrepareThreadForShortSleeps();
  std::unique_lock<std::mutex> lock(mutex);
  while (!stopping && !hungUp && !changingLine) {
    std::optional<Clock::time_point> deadline;
    bool wantWrite = false;
    try {
      const auto now = Clock::now();
      if (hangUpNow) {
        if (Tracing()) traceLines.push_back("fault line hung up");
        EndLine();
      } else if (!hangUpBy) {
        ProcessInput(now, deadline);
        wantWrite = SendReplies(now, deadline);
      }
      if (hangUpBy) LingerOrHangUp(now, deadline);
    } catch (const std::exception& error) {
      LineFailed(error.what());
    }
    const bool done = stopping || hungUp || changingLine;
    {
      std::vector<std::string> trace;
      trace.swap(traceLines);
      std::vector<std::string> log;
      log.swap(logLines);
      lock.unlock();
      for (const auto& text : trace) options.trace(text);
      for (const auto& text : log) options.log(text);
    }
    if (done) return;

    std::size_t got = 0;
    std::string failure;
    try {
      if (line->Wait(deadline, wantWrite).readable) {
        got = line->Read(readBuffer.data(), readBuffer.size());
      }
    } catch (const std::exception& error) {
      failure = error.what();
    }
    const auto arrived = Clock::now();
    lock.lock();
    if (!failure.empty()) LineFailed(failure);
    TakeInput(readBuffer.data(), got, arrived);
  }
}

void SimulatedRcm::Impl::TakeInput(const std::uint8_t* data, std::size_t size,
                                   Clock::time_point arrived) {
  if (size == 0) return;
  if (inputHead > 0 && inputHead * 2 >= input.size()) {
    input.erase(input.begin(), input.begin() + static_cast<std::ptrdiff_t>(inputHead));
    arrivals.erase(arrivals.begin(), arrivals.begin() + static_cast<std::ptrdiff_t>(inputHead));
    inputHead = 0;
  }
  input.insert(input.end(), data, data + size);
  arrivals.insert(arrivals.end(), size, arrived);
}

void SimulatedRcm::Impl::ProcessInput(Clock::time_point now,
                                      std::optional<Clock::time_point>& deadline) {
  while (inputHead < input.size()) {
    const std::uint8_t* head = input.data() + inputHead;
    const std::size_t available = input.size() - inputHead;
    const FrameCheck check = CheckFrame(head, available);
    if (check.verdict == FrameCheck::Verdict::kIncomplete) return;

    if (check.verdict == FrameCheck::Verdict::kMalformed) {
      const std::string skipped = Hex(head, 1);
      if (openFault) {
        faults[*openFault] += " " + skipped;
        if (Tracing()) traceLines.push_back("skip " + skipped);
      } else {
        openFault = faults.size();
        faults.push_back(check.problem + ": " + skipped);
        if (Tracing()) traceLines.push_back("skip " + skipped + " (" + check.problem + ")");
      }
      // Resynchronise: the next byte may start a packet.
      ++inputHead;
      continue;
    }

    const Clock::time_point firstByte = arrivals[inputHead];
    // A delay counts from here, so delays of packets in a row do not add up.
    Clock::time_point complete = arrivals[inputHead + check.length - 1];
    if (options.paceAsWire) {
      // A real line delivers the packet's last byte only this late, and no
      // sooner after the previous packet than it takes to send this one.
      complete = std::max(firstByte, wireFreeAt) + kByteTime * check.length;
      if (now < complete) {
        KeepEarliest(deadline, complete);
        return;
      }
      wireFreeAt = complete;
    }
    HandlePacket(std::vector<std::uint8_t>(head, head + check.length), firstByte, complete);
    inputHead += check.length;
    openFault.reset();
  }
}

void SimulatedRcm::Impl::HandlePacket(std::vector<std::uint8_t> bytes, Clock::time_point firstByte,
                                      Clock::time_point complete) {
  const std::uint64_t serial = nextSerial++;
  std::string logLine;
  std::vector<std::uint8_t> reply =
      controller.Handle(bytes, serial, options.log ? &logLine : nullptr);
  if (Tracing()) traceLines.push_back("rx " + Hex(bytes.data(), bytes.size()));
  if (options.log) logLines.push_back(std::move(logLine));
  records.push_back({std::move(bytes), {firstByte, {}, {}}});
  recorded.notify_all();

  std::optional<std::vector<std::uint8_t>> sent =
      replyFaults.Apply(std::move(reply), Tracing() ? &traceLines : nullptr);
  if (!sent) return;
  Reply queued;
  queued.serial = serial;
  queued.bytes = std::move(*sent);
  queued.readyAt = complete + delay;
  replies.push_back(std::move(queued));
}

// Everything due goes out in one write, so that replies released together
// reach the client together, as a controller's buffered replies would.
bool SimulatedRcm::Impl::SendReplies(Clock::time_point now,
                                     std::optional<Clock::time_point>& deadline) {
  for (Reply& reply : replies) {
    if (reply.endsAt) continue;
    if (!reply.started) {
      if (!reply.unasked) {
        if (holding && releasesLeft == 0) break;
        if (now < reply.readyAt) {
          KeepEarliest(deadline, reply.readyAt);
          break;
        }
        if (holding) --releasesLeft;
      }
      StartReply(reply, now);
    }
    for (; reply.nextChunk < reply.chunks.size(); ++reply.nextChunk) {
      const Chunk& chunk = reply.chunks[reply.nextChunk];
      if (now < chunk.at) {
        KeepEarliest(deadline, chunk.at);
        break;
      }
      outgoing.insert(outgoing.end(),
                      reply.bytes.begin() + static_cast<std::ptrdiff_t>(chunk.begin),
                      reply.bytes.begin() + static_cast<std::ptrdiff_t>(chunk.end));
      handedOver += chunk.end - chunk.begin;
    }
    if (reply.nextChunk < reply.chunks.size()) break;
    reply.endsAt = handedOver;
    if (reply.hangsUp) break;  // nothing follows a cut reply onto the line
  }

  if (!outgoing.empty()) {
    const std::size_t put = line->Write(outgoing.data(), outgoing.size());
    outgoing.erase(outgoing.begin(), outgoing.begin() + static_cast<std::ptrdiff_t>(put));
    written += put;
  }
  // Replies completed by the same write share its time.
  const auto wroteAt = Clock::now();
  while (!replies.empty() && replies.front().endsAt && *replies.front().endsAt <= written) {
    const Reply& reply = replies.front();
    if (reply.hangsUp) {
      const std::size_t sent = reply.chunks.empty() ? 0 : reply.chunks.back().end;
      if (Tracing()) {
        traceLines.push_back("tx " + Hex(reply.bytes.data(), sent) + " (cut, hanging up)");
      }
      hangUpBy = now + kHangUpLinger;
      replies.clear();
      return false;
    }
    Finish(reply, wroteAt);
    replies.pop_front();
  }
  // Left over means the client's input queue is full.
  return !outgoing.empty();
}

void SimulatedRcm::Impl::StartReply(Reply& reply, Clock::time_point now) {
  reply.started = true;
  if (!reply.unasked && reply.serial >= firstSerial) {
    records[reply.serial - firstSerial].timing.replyStarted = now;
  }
  const std::size_t size = reply.bytes.size();
  std::size_t limit = size;
  if (hangUpAfter && !reply.unasked) {
    limit = std::min(*hangUpAfter, size);
    reply.hangsUp = true;
    hangUpAfter.reset();
  }

  std::vector<std::size_t> pieceEnds;
  // Bytes sent unasked go out whole.
  const std::vector<std::size_t> whole;
  std::size_t end = 0;
  for (const std::size_t piece : reply.unasked ? whole : splitPieces) {
    if (end >= size) break;
    end = std::min(end + piece, size);
    pieceEnds.push_back(end);
  }
  if (end < size) pieceEnds.push_back(size);

  Clock::time_point at = now;
  if (options.paceAsWire) {
    // Keep to the ideal wire times unless the reply is already a byte behind
    // them (it was held back): then it goes out from now on.
    const auto ideal = std::max(reply.readyAt, replyWireFreeAt);
    if (now < ideal + kByteTime) at = ideal;
  }
  std::size_t begin = 0;
  for (std::size_t piece = 0; piece < pieceEnds.size(); ++piece) {
    if (piece > 0) at += splitGap;
    const std::size_t pieceEnd = pieceEnds[piece];
    if (options.paceAsWire) {
      // A byte is there for the client once its whole frame has crossed the wire.
      for (std::size_t byte = begin; byte < pieceEnd; ++byte) {
        at += kByteTime;
        reply.chunks.push_back({byte, byte + 1, at});
      }
    } else {
      reply.chunks.push_back({begin, pieceEnd, at});
    }
    begin = pieceEnd;
  }

  // A hang-up cuts the reply after `limit` bytes.
  auto& chunks = reply.chunks;
  chunks.erase(std::remove_if(chunks.begin(), chunks.end(),
                              [limit](const Chunk& chunk) { return chunk.begin >= limit; }),
               chunks.end());
  for (Chunk& chunk : chunks) chunk.end = std::min(chunk.end, limit);
  replyWireFreeAt = at;
}

void SimulatedRcm::Impl::LingerOrHangUp(Clock::time_point now,
                                        std::optional<Clock::time_point>& deadline) {
  // The kernel discards unread bytes at the hang-up; a client still reading
  // the cut reply must get its bytes first.
  if (now < *hangUpBy) {
    if (line->UnreadByClient() > 0) {
      clientQuietSince.reset();
    } else if (!clientQuietSince) {
      clientQuietSince = now;
    }
    if (!clientQuietSince || now < *clientQuietSince + kHangUpSettle) {
      KeepEarliest(deadline, std::min(now + kHangUpCheck, *hangUpBy));
      return;
    }
  }
  EndLine();
}

void SimulatedRcm::Impl::Finish(const Reply& reply, Clock::time_point wroteAt) {
  if (reply.unasked) {
    if (Tracing()) traceLines.push_back("fault bytes sent unasked");
  } else if (reply.serial >= firstSerial) {
    records[reply.serial - firstSerial].timing.replied = wroteAt;
  }
  if (Tracing()) traceLines.push_back("tx " + Hex(reply.bytes.data(), reply.bytes.size()));
}

void SimulatedRcm::Impl::LineFailed(const std::string& what) {
  // Nothing sensible can go on over a broken line: it ends as a hang-up does.
  faults.push_back("line failed: " + what);
  if (Tracing()) traceLines.push_back("fault " + faults.back());
  EndLine();
}

void SimulatedRcm::Impl::EndLine() {
  line->HangUp();
  hungUp = true;
  hangUpNow = false;
  lineEnded.notify_all();
}

void SimulatedRcm::Impl::ForgetLine() {
  input.clear();
  arrivals.clear();
  inputHead = 0;
  openFault.reset();
  wireFreeAt = {};
  replyWireFreeAt = {};
  replies.clear();
  outgoing.clear();
  written = handedOver;
  hangUpBy.reset();
  clientQuietSince.reset();
  hungUp = false;
  hangUpNow = false;
}

void SimulatedRcm::Impl::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex);
    stopping = true;
    line->Wake();
  }
  if (worker.joinable()) worker.join();
}

SimulatedRcm::SimulatedRcm(Options options) : impl(std::make_unique<Impl>(std::move(options))) {
  Impl* state = impl.get();
  impl->worker = std::thread([state] { state->Run(); });
}

SimulatedRcm::~SimulatedRcm() { impl->Stop(); }

std::string SimulatedRcm::PortPath() const {
  std::lock_guard<std::mutex> lock(impl->mutex);
  return impl->line->SlavePath();
}

bool SimulatedRcm::ClientSeesHangUps() { return true; }

std::vector<std::vector<std::uint8_t>> SimulatedRcm::Packets() const {
  std::lock_guard<std::mutex> lock(impl->mutex);
  std::vector<std::vector<std::uint8_t>> packets;
  packets.reserve(impl->records.size());
  for (const auto& record : impl->records) packets.push_back(record.bytes);
  return packets;
}

std::size_t SimulatedRcm::PacketCount() const {
  std::lock_guard<std::mutex> lock(impl->mutex);
  return impl->records.size();
}

void SimulatedRcm::ClearPackets() {
  std::lock_guard<std::mutex> lock(impl->mutex);
  impl->records.clear();
  impl->firstSerial = impl->nextSerial;
}

bool SimulatedRcm::WaitForPackets(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(impl->mutex);
  return impl->recorded.wait_for(lock, timeout, [&] { return impl->records.size() >= count; });
}

std::vector<SimulatedRcm::Timing> SimulatedRcm::Timings() const {
  std::lock_guard<std::mutex> lock(impl->mutex);
  std::vector<Timing> timings;
  timings.reserve(impl->records.size());
  for (const auto& record : impl->records) timings.push_back(record.timing);
  return timings;
}

std::vector<std::string> SimulatedRcm::Faults() const {
  std::lock_guard<std::mutex> lock(impl->mutex);
  return impl->faults;
}

std::uint16_t SimulatedRcm::Power(int axis) const {
  CheckAxis(axis);
  std::lock_guard<std::mutex> lock(impl->mutex);
  return impl->controller.Power(axis);
}

std::int32_t SimulatedRcm::PendingVelocity(int axis) const {
  CheckAxis(axis);
  std::lock_guard<std::mutex> lock(impl->mutex);
  return impl->controller.PendingVelocity(axis);
}

std::int32_t SimulatedRcm::ActiveVelocity(int axis) const {
  CheckAxis(axis);
  std::lock_guard<std::mutex> lock(impl->mutex);
  return impl->controller.Model().WheelVelocity(axis);
}

void SimulatedRcm::SetActiveVelocity(int axis, std::int32_t velocity) {
  CheckAxis(axis);
  std::lock_guard<std::mutex> lock(impl->mutex);
  impl->controller.CatchUp();
  impl->controller.Model().SetWheelVelocity(axis, velocity);
}

std::int32_t SimulatedRcm::EncoderPosition(int axis) const {
  CheckAxis(axis);
  std::lock_guard<std::mutex> lock(impl->mutex);
  impl->controller.CatchUp();
  return impl->controller.Model().EncoderCount(axis);
}

void SimulatedRcm::SetEncoderPosition(int axis, std::int32_t counts) {
  CheckAxis(axis);
  std::lock_guard<std::mutex> lock(impl->mutex);
  impl->controller.CatchUp();
  impl->controller.Model().SetEncoderCount(axis, counts);
}

Pose SimulatedRcm::TruePose() const {
  std::lock_guard<std::mutex> lock(impl->mutex);
  impl->controller.CatchUp();
  return impl->controller.Model().TruePose();
}

void SimulatedRcm::SetTruePose(const Pose& pose) {
  std::lock_guard<std::mutex> lock(impl->mutex);
  impl->controller.CatchUp();
  impl->controller.Model().SetTruePose(pose);
}

void SimulatedRcm::AdvanceClock(std::chrono::microseconds dt) {
  if (!impl->options.manualClock) {
    throw std::logic_error("AdvanceClock needs Options::manualClock");
  }
  if (dt.count() < 0) throw std::invalid_argument("AdvanceClock cannot go back in time");
  std::lock_guard<std::mutex> lock(impl->mutex);
  impl->controller.Model().Advance(std::chrono::duration<double>(dt).count());
}

void SimulatedRcm::HoldReplies(bool on) {
  std::lock_guard<std::mutex> lock(impl->mutex);
  impl->holding = on;
  impl->releasesLeft = 0;
  impl->line->Wake();
}

void SimulatedRcm::ReleaseHeldReplies(std::size_t count) {
  std::lock_guard<std::mutex> lock(impl->mutex);
  impl->releasesLeft += count;
  impl->line->Wake();
}

void SimulatedRcm::SplitReplies(std::vector<std::size_t> pieces, std::chrono::microseconds gap) {
  std::lock_guard<std::mutex> lock(impl->mutex);
  impl->splitPieces = std::move(pieces);
  impl->splitGap = std::max(gap, std::chrono::microseconds::zero());
}

void SimulatedRcm::DelayReplies(std::chrono::microseconds delay) {
  std::lock_guard<std::mutex> lock(impl->mutex);
  impl->delay = std::max(delay, std::chrono::microseconds::zero());
}

void SimulatedRcm::CorruptReplies(bool on) {
  std::lock_guard<std::mutex> lock(impl->mutex);
  impl->replyFaults.corrupt = on;
}

void SimulatedRcm::CorruptSomeReplies(double fraction) {
  if (!(fraction >= 0.0 && fraction <= 1.0)) {
    throw std::invalid_argument("a share of replies is from 0 to 1, not " +
                                std::to_string(fraction));
  }
  std::lock_guard<std::mutex> lock(impl->mutex);
  impl->replyFaults.corruptShare = fraction;
  impl->replyFaults.corruptCredit = 0.0;
}

void SimulatedRcm::SilenceReplies(bool on) {
  std::lock_guard<std::mutex> lock(impl->mutex);
  impl->replyFaults.silent = on;
  if (!on) return;
  auto& replies = impl->replies;
  replies.erase(
      std::remove_if(replies.begin(), replies.end(),
                     [](const Impl::Reply& reply) { return !reply.started && !reply.unasked; }),
      replies.end());
}

void SimulatedRcm::HangUpAfter(std::size_t bytes) {
  std::lock_guard<std::mutex> lock(impl->mutex);
  impl->hangUpAfter = bytes;
}

void SimulatedRcm::DropReplies(std::size_t count) {
  std::lock_guard<std::mutex> lock(impl->mutex);
  impl->replyFaults.dropsLeft = count;
}

void SimulatedRcm::DuplicateReplies(std::size_t count) {
  std::lock_guard<std::mutex> lock(impl->mutex);
  impl->replyFaults.duplicatesLeft = count;
}

void SimulatedRcm::GarbleBeforeReplies(std::size_t bytes, std::size_t count) {
  std::lock_guard<std::mutex> lock(impl->mutex);
  impl->replyFaults.garbageBytes = bytes;
  impl->replyFaults.garblesLeft = bytes == 0 ? 0 : count;
}

void SimulatedRcm::SendGarbage(std::vector<std::uint8_t> bytes) {
  if (bytes.empty()) return;
  {
    std::lock_guard<std::mutex> lock(impl->mutex);
    Impl::Reply garbage;
    garbage.serial = 0;
    garbage.unasked = true;
    garbage.bytes = std::move(bytes);
    garbage.readyAt = Clock::now();
    // Behind what is already going out and what was sent unasked before,
    // ahead of every reply still waiting.
    auto& replies = impl->replies;
    const auto waiting = std::find_if(replies.begin(), replies.end(), [](const Impl::Reply& reply) {
      return !reply.started && !reply.unasked;
    });
    replies.insert(waiting, std::move(garbage));
    impl->line->Wake();
  }
}

void SimulatedRcm::HangUp() {
  std::lock_guard<std::mutex> change(impl->lineChange);
  std::unique_lock<std::mutex> lock(impl->mutex);
  if (impl->hungUp) return;
  impl->hangUpNow = true;
  impl->line->Wake();
  impl->lineEnded.wait(lock, [this] { return impl->hungUp; });
}

void SimulatedRcm::ReplaceLine() {
  std::lock_guard<std::mutex> change(impl->lineChange);
  // Opened while the old line still holds its number, so the new one differs.
  auto fresh = std::make_unique<PseudoTerminal>();
  {
    std::lock_guard<std::mutex> lock(impl->mutex);
    impl->changingLine = true;
    impl->line->Wake();
  }
  impl->worker.join();
  std::unique_ptr<PseudoTerminal> old;
  {
    std::lock_guard<std::mutex> lock(impl->mutex);
    old = std::move(impl->line);
    impl->line = std::move(fresh);
    impl->ForgetLine();
    impl->changingLine = false;
    if (impl->Tracing()) impl->traceLines.push_back("fault new line " + impl->line->SlavePath());
  }
  Impl* state = impl.get();
  impl->worker = std::thread([state] { state->Run(); });
  // `old` closes here: a client still on it sees the hang-up.
}

}  // namespace RcmSim
