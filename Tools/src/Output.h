// Standard output, written a whole piece at a time: every line (or redraw) goes
// out with one call and is flushed under one lock, so lines from two threads
// never join, and a reader that went away ends the command as a failure
// instead of killing the process with the wheels turning.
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

// Writes `text` whole and flushes it. Throws OutputClosed.
void Print(const std::string& text);

// printf-style formatting into a string.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace Rovikctl
