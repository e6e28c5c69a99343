// A program run as a child process: its standard output and error captured,
// its standard input given, a time limit that kills it and says so.
#pragma once

#include <sys/types.h>

#include <array>
#include <chrono>
#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

namespace TestSupport {

struct ChildRun {
  int exitStatus = -1;  // the exit code, 128 + the signal that ended it, or -1 when it hung
  std::string output;   // standard output
  std::string errors;   // standard error
};

// For failure messages: the status and both streams.
std::ostream& operator<<(std::ostream& out, const ChildRun& run);

struct ChildOptions {
  std::vector<std::string> argv;         // the program's path first
  std::vector<std::string> environment;  // "NAME=value", beside this process's own
  std::string input;                     // all of standard input; empty gives /dev/null
  std::string workingDirectory;          // empty: this process's
  // A pipe already full, as when a reader stops reading: the first write blocks.
  bool stalledOutput = false;
  // 0, 1 or 2: the child starts with that descriptor closed (`2>&-`).
  int closedStream = -1;
  // Standard error into the same pipe as standard output (`2>&1`).
  bool errorsIntoOutput = false;
};

class ChildProcess {
 public:
  // Throws std::runtime_error when the program cannot be started.
  explicit ChildProcess(ChildOptions options);
  // Kills a child still running.
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t Pid() const { return pid; }
  void Signal(int number);
  // Closes the reading end of the child's standard output, as a reader that
  // went away (`| head`, `| true`) does: its next write fails.
  void CloseOutput();
  // Collects output until `text` shows on standard output or standard error;
  // false when the child closes both first or the time limit passes.
  bool WaitForOutput(const std::string& text, std::chrono::milliseconds limit);
  bool WaitForErrors(const std::string& text, std::chrono::milliseconds limit);
  // Collects output until standard output holds `lines` whole lines; false when
  // the child closes it first or the time limit passes.
  bool WaitForOutputLines(std::size_t lines, std::chrono::milliseconds limit);
  // What has come so far.
  const ChildRun& SoFar() const { return run; }
  // Collects both streams until the child closes them and waits for it; a
  // child still running at the limit is killed and reported as hung.
  ChildRun Finish(std::chrono::milliseconds limit = std::chrono::seconds(180));

 private:
  // Reads what is there until `done` or the deadline; false at the deadline.
  template <typename Done>
  bool Collect(std::chrono::steady_clock::time_point deadline, Done done);

  std::string program;
  pid_t pid = -1;
  std::array<int, 2> fds = {-1, -1};  // standard output, standard error; -1 once closed
  std::array<int, 2> openFds = {-1, -1};
  ChildRun run;
};

// Starts the program and finishes it within `limit`.
ChildRun RunChild(ChildOptions options,
                  std::chrono::milliseconds limit = std::chrono::seconds(180));

}  // namespace TestSupport
