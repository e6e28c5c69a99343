// A program run as a child process: its standard output and error captured,
// its standard input given or talked to line by line, a time limit that kills
// it and says so.
#pragma once

#include <sys/types.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "TestSupport/ChildRun.h"

namespace TestSupport {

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
  // Standard input a pipe that Send() writes to (`input` is then unused), and
  // standard error read as it comes, so that a chatty child never blocks on it
  // while the test talks to it. The child starts with default signal handling
  // and gets SIGTERM should this process die first.
  bool interactive = false;
  // The network namespace (a name under /run/netns) the child runs in; empty: this process's.
  std::string netns;
};

class ChildProcess {
 public:
  // Throws std::runtime_error when the program cannot be started.
  explicit ChildProcess(ChildOptions options);
  // An interactive child running `command` in network namespace `netns` ("" for
  // this process's), with `environment` ("NAME=value") added to this process's.
  ChildProcess(const std::vector<std::string>& command, const std::string& netns,
               const std::vector<std::string>& environment = {});
  // Kills a child still running.
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Its process id, for signals and for reading its CPU time.
  pid_t Pid() const { return pid; }
  void Signal(int number);

  // One line to an interactive child's standard input; throws once it no longer reads.
  void Send(const std::string& line);
  // The next line of standard output not yet read, without its end; none at
  // the timeout or the end of the output.
  std::optional<std::string> ReadLine(std::chrono::milliseconds timeout);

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
  // What has come so far; while an interactive child runs, its standard error
  // is Errors()'s alone.
  const ChildRun& SoFar() const { return run; }
  std::string Errors();

  // The exit status, 128 + the signal that ended it, or none at the timeout;
  // once it is known, Errors() holds all the child wrote there.
  std::optional<int> Wait(std::chrono::milliseconds timeout);
  bool Running();
  // Closes an interactive child's standard input, collects both streams until
  // the child closes them and waits for it; a child still running at the
  // limit is killed and reported as hung.
  ChildRun Finish(std::chrono::milliseconds limit = std::chrono::seconds(180));

 private:
  // Reads what is there until `done` or the deadline; false at the deadline.
  template <typename Done>
  bool Collect(std::chrono::steady_clock::time_point deadline, Done done);
  void CollectErrors(int fd);
  // Reaps the child once it ended, within `timeout`; false while it still runs.
  bool Reap(std::chrono::milliseconds timeout);
  void StopErrorReader();

  std::string program;
  pid_t pid = -1;
  int pidFd = -1;
  bool interactive = false;
  int input = -1;                     // an interactive child's standard input
  std::array<int, 2> fds = {-1, -1};  // standard output, standard error; -1 once closed
  std::array<int, 2> openFds = {-1, -1};
  std::size_t readUpTo = 0;  // how much of the output ReadLine has handed out
  std::optional<int> status;
  std::mutex lock;  // guards run.errors while the error reader fills it
  std::condition_variable errorsGrew;
  std::thread errorReader;
  ChildRun run;
};

// Starts the program and finishes it within `limit`.
ChildRun RunChild(ChildOptions options,
                  std::chrono::milliseconds limit = std::chrono::seconds(180));

}  // namespace TestSupport
