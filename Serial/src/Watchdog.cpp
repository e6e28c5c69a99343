#include "Watchdog.h"

#include <cmath>
#include <cstdio>

#include "CallRecord.h"
#include "Link.h"

namespace RovikSerialWrapper {

namespace {

// Beyond a few decades the clock's count would overflow; nobody waits that long.
std::chrono::steady_clock::duration Span(double seconds) {
  constexpr double kLongest = 1e9;
  if (seconds > kLongest) seconds = kLongest;
  return std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      std::chrono::duration<double>(seconds));
}

}  // namespace

Watchdog::Watchdog(Link& printer, std::recursive_mutex& commandLock, Stop stopWheels,
                   void* stopOwner)
    : link(printer), sequenceLock(commandLock), stop(stopWheels), owner(stopOwner) {}

Watchdog::~Watchdog() { Shutdown(); }

void Watchdog::Shutdown() {
  {
    std::lock_guard<std::mutex> hold(lock);
    quit = true;
  }
  wake.notify_all();
  waitfor();
}

void Watchdog::SetTimeout(double newSeconds) {
  {
    std::lock_guard<std::mutex> hold(lock);
    seconds = std::isfinite(newSeconds) && newSeconds > 0 ? newSeconds : 0.0;
    if (seconds > 0 && !quit && !threadStarted) {
      threadStarted = true;
      start();
    }
  }
  wake.notify_all();
}

void Watchdog::BeginCommand(bool nowDriving) {
  bool started = false;
  {
    std::lock_guard<std::mutex> hold(lock);
    lastCommand = Clock::now();
    if (depth++ == 0) {
      started = nowDriving && !driving;
      driving = nowDriving;
    }
  }
  // While the wheels drive, the thread wakes at the due time and reads the
  // latest command then; only a start from standing must wake it early.
  if (started) wake.notify_all();
}

void Watchdog::EndCommand() {
  std::lock_guard<std::mutex> hold(lock);
  --depth;
}

void Watchdog::execute() {
  std::unique_lock<std::mutex> hold(lock);
  while (!quit) {
    if (seconds <= 0 || !driving) {
      wake.wait(hold);
      continue;
    }
    const auto due = lastCommand + Span(seconds);
    if (Clock::now() < due) {
      wake.wait_until(hold, due);
      continue;
    }
    // The whole-command lock comes first, as for the caller's commands; then
    // look again, since a command may have come while it was taken. The
    // lines go out once that lock is left.
    hold.unlock();
    {
      const DeferredLines lines;
      std::lock_guard<std::recursive_mutex> sequence(sequenceLock);
      hold.lock();
      if (quit || seconds <= 0 || !driving || Clock::now() < lastCommand + Span(seconds)) continue;
      driving = false;
      const double after = seconds;
      hold.unlock();
      char line[128];
      std::snprintf(line, sizeof line,
                    "RCMotion: no wheel command for %g s; stopping the wheels.\n", after);
      link.Print(LineKind::Notice, line);
      stop(owner);
    }
    hold.lock();
  }
}

}  // namespace RovikSerialWrapper
