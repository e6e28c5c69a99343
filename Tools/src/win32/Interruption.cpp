// Ctrl-C, Ctrl-Break and the closing of the console window arrive as console
// control events, each on a thread that the system starts for the handler.
// The handler only records the event and wakes the waiting command; the
// command stops the wheels on its own thread. Windows ends the process once
// the handler returns from a close event, so that handler waits until the
// command is done.
#include "cli/Interruption.h"

#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>

namespace Rovikctl {

namespace {

using namespace std::chrono_literals;

// The exit statuses follow the POSIX tool's 128 + signal: Ctrl-C and
// Ctrl-Break are its SIGINT, the console closing or the session ending its SIGTERM.
constexpr int kInterruptNumber = 2;
constexpr int kTerminateNumber = 15;
// How long a command may take to notice an event before it is told it was seen.
constexpr auto kPatience = 500ms;
// Windows ends a process 5 s after a close event regardless: with the
// patience above, the command gets most of that to stop the wheels.
constexpr auto kCloseGrace = 4000ms;
constexpr char kBusyMessage[] =
    "\nrovikctl: interrupted; waiting for the robot to answer (interrupt again to quit at "
    "once)\n";

struct State {
  std::mutex lock;
  std::condition_variable changed;
  bool watching = false;  // an Interruption exists
  int signalNumber = 0;   // the first event's number; 0 until one arrives
  bool noticed = false;   // the command has seen the event
  bool finished = false;  // the command is done, the wheels are stopped
};

// Never destroyed: a handler thread may still wait on it while the process ends.
State& Shared() {
  static State* const state = new State;
  return *state;
}

BOOL WINAPI OnControlEvent(DWORD event) {
  State& state = Shared();
  std::unique_lock<std::mutex> hold(state.lock);
  if (!state.watching) return FALSE;
  const bool interrupt = event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT;
  const int number = interrupt ? kInterruptNumber : kTerminateNumber;
  if (state.signalNumber != 0) {
    // The second event: the command is stuck, end at once.
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(128 + number));
  }
  state.signalNumber = number;
  state.changed.notify_all();
  // A command stuck in an exchange with a robot that does not answer would
  // otherwise seem to ignore the event.
  if (!state.changed.wait_for(hold, kPatience,
                              [&state] { return state.noticed || state.finished; })) {
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), kBusyMessage, sizeof kBusyMessage - 1, &written,
              nullptr);
  }
  if (!interrupt) state.changed.wait_for(hold, kCloseGrace, [&state] { return state.finished; });
  return TRUE;
}

}  // namespace

struct Interruption::Impl {};

Interruption::Interruption() {
  {
    State& state = Shared();
    const std::lock_guard<std::mutex> hold(state.lock);
    state.watching = true;
    state.signalNumber = 0;
    state.noticed = false;
    state.finished = false;
  }
  if (!SetConsoleCtrlHandler(OnControlEvent, TRUE)) {
    throw std::runtime_error("cannot catch Ctrl-C: SetConsoleCtrlHandler failed with error " +
                             std::to_string(GetLastError()));
  }
}

Interruption::~Interruption() {
  State& state = Shared();
  {
    const std::lock_guard<std::mutex> hold(state.lock);
    state.finished = true;
  }
  state.changed.notify_all();
  SetConsoleCtrlHandler(OnControlEvent, FALSE);
  // A close event's handler may still be waiting: it lets the process end now.
  const std::lock_guard<std::mutex> hold(state.lock);
  state.watching = false;
}

bool Interruption::WaitUntil(std::chrono::steady_clock::time_point deadline) {
  State& state = Shared();
  std::unique_lock<std::mutex> hold(state.lock);
  if (!state.changed.wait_until(hold, deadline, [&state] { return state.signalNumber != 0; })) {
    return false;
  }
  state.noticed = true;
  state.changed.notify_all();
  return true;
}

// A pipe's writer cannot wait for its reader to go on Windows: the next write tells.
bool Interruption::OutputGone() const { return false; }

int Interruption::ExitStatus() const {
  State& state = Shared();
  const std::lock_guard<std::mutex> hold(state.lock);
  return 128 + state.signalNumber;
}

}  // namespace Rovikctl
