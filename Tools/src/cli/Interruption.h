// Ctrl-C (SIGINT), SIGTERM, SIGHUP (the terminal or SSH session closed) and
// SIGQUIT, caught for as long as the object lives, so that a command can stop
// the wheels before it ends. A second signal ends the
// process at once, for when the robot does not answer and the command hangs.
// On POSIX systems a reader of standard output that went away (`| head`)
// interrupts as well, as soon as the pipe says so, not at the next line.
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
  // signal has arrived or standard output's reader has gone, during this wait or before it.
  bool WaitUntil(std::chrono::steady_clock::time_point deadline);
  // True when the reader of standard output went away and no signal came first.
  bool OutputGone() const;
  // What a shell reports for a process the signal ended: 128 + its number;
  // for a reader gone, what SIGPIPE would give (141).
  int ExitStatus() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl;
};

}  // namespace Rovikctl
