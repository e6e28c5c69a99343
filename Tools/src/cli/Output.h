// Standard output, shared by the tool and the driver's lines. One writer
// thread writes each piece whole with one call and flushes it, in the order
// the pieces came, so lines from two threads never join; the driver's lines
// are queued without waiting, so a stalled reader never holds up the driver
// (its watchdog must be able to stop the wheels); and a reader that went away
// ends the command as a failure instead of killing the process with the
// wheels turning.
#pragma once

#include <stdexcept>
#include <string>

namespace Rovikctl {

constexpr int kExitOutputGone = 128 + 13;  // what a shell shows for a process SIGPIPE ended

// Standard output cannot be written: the reader went away (EPIPE) or the
// system refused the write. Unwinding from it stops the wheels the command started.
class OutputClosed : public std::runtime_error {
 public:
  OutputClosed(int status, const std::string& reason)
      : std::runtime_error(reason), exitStatus(status) {}
  // kExitOutputGone for a closed pipe, as when SIGPIPE ends a program; 1 otherwise.
  int ExitStatus() const { return exitStatus; }

 private:
  int exitStatus;
};

// Writes `text` (whole lines, or a redraw of one) after everything queued
// before it, and returns once it is written. Throws OutputClosed.
void Print(const std::string& text);

// Queues one of the driver's lines and returns at once; from any thread.
// Dropped once standard output has failed.
void QueueLine(const char* line);

// Waits until everything queued is written or standard output has failed,
// so that a message on standard error comes after it.
void FlushOutput();

// printf-style formatting into a string.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace Rovikctl
