// The controller's end of a pseudo-terminal line and the waiting the worker
// thread does on it. Everything the operating system provides sits behind this.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace RcmSim {

class PseudoTerminal {
 public:
  using Clock = std::chrono::steady_clock;

  struct Readiness {
    bool readable = false;
    bool writable = false;
  };

  // Opens the master, makes the line raw and keeps one slave descriptor open so
  // the settings persist and a client closing its descriptor is no hang-up.
  // Throws std::runtime_error when no pseudo-terminal can be had.
  PseudoTerminal();
  ~PseudoTerminal();
  PseudoTerminal(const PseudoTerminal&) = delete;
  PseudoTerminal& operator=(const PseudoTerminal&) = delete;

  const std::string& SlavePath() const { return slavePath; }

  // Blocks until the line has input (or room for output, when asked for),
  // Wake() was called, or the deadline passed. Returns at once after HangUp().
  // A client that closes the line meanwhile, however it ended, takes its
  // exclusive-use mark (TIOCEXCL) with it once no other client has the line
  // open: the mark lives on the tty this object holds, and would otherwise
  // refuse every later client.
  Readiness Wait(std::optional<Clock::time_point> deadline, bool wantWrite);
  // Neither blocks; both return how many bytes moved (0 when none could) and
  // throw std::system_error when the line fails.
  std::size_t Read(std::uint8_t* data, std::size_t size);
  std::size_t Write(const std::uint8_t* data, std::size_t size);

  // Interrupts a Wait() in progress or the next one. Safe from any thread.
  void Wake();
  // Bytes written to the line that the client has not read yet. A hang-up
  // discards them, so it waits for this to reach zero first.
  std::size_t UnreadByClient();
  // Closes the master side: the client's reads end.
  void HangUp();

  // Pacing sleeps are tens of microseconds; the default timer slack would
  // stretch each of them. Call from the thread that waits.
  static void PrepareThreadForShortSleeps();

 private:
  // Clears the exclusive-use mark when no descriptor but this object's has the slave open.
  void ReleaseAbandonedMark();

  int master = -1;
  int slave = -1;
  int closes = -1;  // inotify: the slave node's closes; -1 where it cannot be had
  int wakeRead = -1;
  int wakeWrite = -1;
  std::string slavePath;
};

}  // namespace RcmSim
