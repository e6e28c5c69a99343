/*
 * Starts faults on the simulator on command and ends them when their time is up. Execute parses a
 * line, and Start applies the fault and records its end in endsAt, which has one slot per sort of
 * fault; the clock thread in RunClock sleeps until the earliest end and calls End. Faults in
 * different slots can overlap, while a new one in a taken slot replaces the old. One mutex guards
 * the slots, and both threads hold it while they act on the simulator and the link.
 */
#include "FaultControl.h"

#include <cstdio>
#include <exception>
#include <utility>

namespace RcmSim {
namespace {

using Clock = std::chrono::steady_clock;

// How soon a line that could not be had is tried again.
constexpr auto kRetryLine = std::chrono::seconds(1);

// %g drops trailing zeros, so a quarter reads "0.25", where std::to_string would give "0.250000".
std::string ShareText(double fraction) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", fraction);
  return text;
}

const char* Verb(FaultCommand::Kind kind) {
  switch (kind) {
    case FaultCommand::Kind::kSilent:
      return "silent";
    case FaultCommand::Kind::kLate:
      return "late";
    case FaultCommand::Kind::kGarble:
      return "garble";
    case FaultCommand::Kind::kHangUp:
      return "hangup";
    case FaultCommand::Kind::kVanish:
      return "vanish";
  }
  return "";
}

}  // namespace

FaultControl::FaultControl(SimulatedRcm& simulator, PortLink* portLink, FaultDuration away,
                           Sink newPortSink, Sink noteSink)
    : rcm(simulator),
      link(portLink),
      returnAfter(away),
      newPort(std::move(newPortSink)),
      note(std::move(noteSink)) {
  // Started in the body, when all members are initialised, because RunClock uses them at once.
  clock = std::thread([this] { RunClock(); });
}

FaultControl::~FaultControl() {
  {
    // Set under the mutex so that the change cannot fall between RunClock's check of stopping and
    // its wait, where the notification would be lost.
    std::lock_guard<std::mutex> lock(mutex);
    stopping = true;
  }
  changed.notify_all();
  clock.join();
}

std::string FaultControl::Execute(std::string_view line) {
  const ParsedFaultCommand parsed = ParseFaultCommand(line);
  if (!parsed.command) return "error " + parsed.error;
  const FaultCommand& command = *parsed.command;
  const bool away =
      command.kind == FaultCommand::Kind::kHangUp || command.kind == FaultCommand::Kind::kVanish;
  if (away && link == nullptr) {
    return std::string("error ") + Verb(command.kind) +
           " needs rcm-sim --link PATH: without it no client could find the new line";
  }
  std::lock_guard<std::mutex> lock(mutex);
  try {
    // hangup and vanish share kAway, so either replaces the other.
    Slot slot = kSilence;
    if (command.kind == FaultCommand::Kind::kLate) slot = kLateness;
    if (command.kind == FaultCommand::Kind::kGarble) slot = kGarbling;
    if (away) slot = kAway;
    // The slot is looked at before Start overwrites it; afterwards it would always seem taken.
    const std::string answer = Start(command, endsAt[slot].has_value());
    // A fault for no time at all ends before its answer goes out, so that the
    // next packet a client sends already finds it over.
    if (*endsAt[slot] <= Clock::now()) End(slot);
    // The clock may be sleeping towards a later end, or with none at all, and must choose again.
    changed.notify_all();
    return "ok " + answer;
  } catch (const std::exception& error) {
    return std::string("error ") + error.what();
  }
}

// Runs with the mutex held by Execute. A replaced fault's end is overwritten, not extended:
// "silent 2" given 4 s into "silent 10" ends 6 s after the first began.
std::string FaultControl::Start(const FaultCommand& command, bool replacing) {
  const auto now = Clock::now();
  const std::string lasting = SecondsText(command.lasting);
  std::string text;
  switch (command.kind) {
    case FaultCommand::Kind::kSilent:
      rcm.SilenceReplies(true);
      endsAt[kSilence] = now + command.lasting;
      text = "no replies for " + lasting + ", those due meanwhile dropped";
      break;
    case FaultCommand::Kind::kLate:
      rcm.DelayReplies(command.lateBy);
      endsAt[kLateness] = now + command.lasting;
      text = "replies " + std::to_string(command.lateBy.count()) + " ms late for " + lasting;
      break;
    case FaultCommand::Kind::kGarble:
      rcm.CorruptSomeReplies(command.fraction);
      endsAt[kGarbling] = now + command.lasting;
      text = ShareText(command.fraction) + " of replies garbled for " + lasting;
      break;
    case FaultCommand::Kind::kHangUp:
      rcm.HangUp();
      link->Withdraw();
      // The command carries no time for hangup, so the constructor's setting decides.
      endsAt[kAway] = now + returnAfter;
      text =
          "hung up; " + link->Path() + " comes back on a new line in " + SecondsText(returnAfter);
      break;
    case FaultCommand::Kind::kVanish:
      rcm.HangUp();
      link->Withdraw();
      endsAt[kAway] = now + command.lasting;
      text = link->Path() + " gone for " + lasting;
      break;
  }
  if (replacing) text += "; replaces the one running";
  note("fault: " + text);
  return text;
}

void FaultControl::RunClock() {
  std::unique_lock<std::mutex> lock(mutex);
  while (!stopping) {
    std::optional<Clock::time_point> next;
    for (const auto& at : endsAt) {
      if (at && (!next || *at < *next)) next = at;
    }
    if (!next) {
      // Waiting releases the mutex, which lets Execute in.
      changed.wait(lock);
      continue;
    }
    changed.wait_until(lock, *next);
    if (stopping) return;
    // The wait can also end early, through a new command or spuriously, so each slot is compared
    // with the time itself; several may be due together.
    const auto now = Clock::now();
    for (int slot = 0; slot < kSlots; ++slot) {
      if (endsAt[slot] && *endsAt[slot] <= now) End(static_cast<Slot>(slot));
    }
  }
}

void FaultControl::End(Slot slot) {
  // Cleared first, because BringBack may set the away slot again for another try, and a later
  // reset would wipe that out.
  endsAt[slot].reset();
  switch (slot) {
    case kSilence:
      rcm.SilenceReplies(false);
      note("fault over: replies again");
      break;
    case kLateness:
      rcm.DelayReplies(FaultDuration::zero());
      note("fault over: replies on time");
      break;
    case kGarbling:
      rcm.CorruptSomeReplies(0.0);
      note("fault over: replies intact");
      break;
    case kAway:
      BringBack();
      break;
    // kSlots is the bound of RunClock's loop, not a fault.
    case kSlots:
      break;
  }
}

void FaultControl::BringBack() {
  try {
    rcm.ReplaceLine();
  } catch (const std::exception& error) {
    note(std::string("cannot open a new line: ") + error.what() + "; trying again in 1 s");
    // The retry is just a new end for the slot: the line stays away, and the clock thread comes
    // back here through End.
    endsAt[kAway] = Clock::now() + kRetryLine;
    return;
  }
  const std::string port = rcm.PortPath();
  // A failed Publish is noted without another try, and newPort still hears of the port, since the
  // new line itself is open.
  try {
    link->Publish(port);
    note("fault over: " + link->Path() + " leads to the new line " + port);
  } catch (const std::exception& error) {
    note(error.what());
  }
  newPort(port);
}

}  // namespace RcmSim
