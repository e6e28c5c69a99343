#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "Thread.h"

namespace RovikSerialWrapper {

class Link;

// Stops the wheels when no wheel command has come for a while although they may
// be driving: a program that hangs or loses its operator does not leave the
// robot running. Its thread starts the first time a time-out is set.
class Watchdog : public Thread {
 public:
  // Sends the wheels' stop; called with the whole-command lock held.
  using Stop = void (*)(void* owner);
  // Prints through `link` and stops with `stop(owner)`, holding `sequenceLock`
  // so that the stop never falls inside a command.
  Watchdog(Link& link, std::recursive_mutex& sequenceLock, Stop stop, void* owner);
  ~Watchdog() override;
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

  // Ends the thread for good, waiting for a stop it is sending; the destructor does too.
  void Shutdown();
  // Off for seconds <= 0 or not finite.
  void SetTimeout(double seconds);
  // A wheel command begins, under the whole-command lock; `driving` is false
  // for the commands that leave the wheels standing. A command made inside
  // another (Move's WheelSetPower) counts as a command, but the outer one says
  // whether the wheels drive. Every BeginCommand has its EndCommand.
  void BeginCommand(bool driving);
  void EndCommand();

 protected:
  void execute() override;

 private:
  using Clock = std::chrono::steady_clock;

  Link& link;
  std::recursive_mutex& sequenceLock;
  Stop stop;
  void* owner;
  std::mutex lock;
  std::condition_variable wake;
  double seconds = 0.0;
  Clock::time_point lastCommand;
  bool driving = false;
  unsigned depth = 0;  // wheel commands under way, one inside the other
  bool quit = false;
  bool threadStarted = false;
};

}  // namespace RovikSerialWrapper
