// Ctrl-C (SIGINT), SIGTERM, SIGHUP (the terminal or SSH session closed) and
// SIGQUIT, caught for as long as the object lives, so that a command can stop
// the wheels before it ends. A second signal ends the
// process at once, for when the robot does not answer and the command hangs.
#pragma once

#include <chrono>
#include <memory>

namespace Rovikctl {

class Interruption {
 public:
  // Create it before any other thread starts: threads inherit what it sets up.
  Interruption();
  ~Interruption();
  Interruption(const Interruption&) = delete;
  Interruption& operator=(const Interruption&) = delete;

  // Waits until `deadline` or a signal, whichever comes first. True once a
  // signal has arrived, during this wait or before it.
  bool WaitUntil(std::chrono::steady_clock::time_point deadline);
  // What a shell reports for a process the signal ended: 128 + its number.
  int ExitStatus() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl;
};

}  // namespace Rovikctl
