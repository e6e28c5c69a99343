#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "Thread.h"

namespace RovikSerialWrapper {

class RCMotion;

// Stops the wheels when no wheel command has come for a while although they may
// be driving: a program that hangs or loses its operator does not leave the
// robot running. Its thread starts the first time a time-out is set.
class Watchdog : public Thread {
 public:
  explicit Watchdog(RCMotion& motion);
  ~Watchdog() override;
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

  // Ends the thread for good, waiting for a stop it is sending; the destructor does too.
  void Shutdown();
  // Off for seconds <= 0 or not finite.
  void SetTimeout(double seconds);
  // A wheel command was sent; `driving` is false for the commands that stop the wheels.
  void NoteCommand(bool driving);

 protected:
  void execute() override;

 private:
  using Clock = std::chrono::steady_clock;

  RCMotion& motion;
  std::mutex lock;
  std::condition_variable wake;
  double seconds = 0.0;
  Clock::time_point lastCommand;
  bool driving = false;
  bool quit = false;
  bool threadStarted = false;
};

}  // namespace RovikSerialWrapper
