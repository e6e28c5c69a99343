// The tool's output: what the command prints on standard output, the
// driver's lines (its failures, its notices, the trace) on standard error, so
// that `odometry --csv > od.csv` gives a clean file. A writer thread for each
// stream writes each piece whole with one call and flushes it, in the order
// the pieces came, so lines from two threads never join; the driver's lines
// are queued without waiting, so a stalled reader never holds up the driver
// (its watchdog must be able to stop the wheels); and a reader of standard
// output that went away ends the command as a failure instead of killing the
// process with the wheels turning.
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

// Writes `text` (whole lines, or a redraw of one) on standard output once the
// driver's lines queued before it are out, so that a terminal shows a call's
// trace before its result, and returns once it is written. Throws OutputClosed.
void Print(const std::string& text);

// Queues one of the driver's lines for standard error and returns at once;
// from any thread. Dropped once standard error has failed.
void QueueDriverLine(const char* line);

// Waits until every queued line is written or its stream has failed, so that
// a message on standard error comes after them.
void FlushOutput();

// printf-style formatting into a string.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace Rovikctl
