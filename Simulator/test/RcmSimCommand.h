// rcm-sim as a child process, its standard output and error captured.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "LineClient.h"
#include "TestSupport/ChildProcess.h"

namespace RcmSimTest {

class Command {
 public:
  explicit Command(std::vector<std::string> arguments) : process(Options(std::move(arguments))) {}

  // The next line of standard output not taken yet, without its newline;
  // empty on timeout. The first is the port, each later one a new port.
  std::string NextLine(std::chrono::milliseconds timeout = kReplyTimeout) {
    if (!process.WaitForOutputLines(linesTaken + 1, timeout)) return "";
    const std::string& output = process.SoFar().output;
    const std::size_t end = output.find('\n', taken);
    std::string line = output.substr(taken, end - taken);
    taken = end + 1;
    ++linesTaken;
    return line;
  }
  std::string FirstLine(std::chrono::milliseconds timeout = kReplyTimeout) {
    return NextLine(timeout);
  }

  pid_t Pid() const { return process.Pid(); }
  void Signal(int number) { process.Signal(number); }

  // The exit status (128 + the signal that ended it), once both streams have closed.
  int Wait() { return process.Finish().exitStatus; }
  // Standard output after the lines taken, and standard error: all of them
  // once Wait() has returned, what has come so far before.
  std::string RestOfStdout() const { return process.SoFar().output.substr(taken); }
  const std::string& RestOfStderr() const { return process.SoFar().errors; }

 private:
  static TestSupport::ChildOptions Options(std::vector<std::string> arguments) {
    TestSupport::ChildOptions options;
    options.argv = std::move(arguments);
    options.argv.insert(options.argv.begin(), RCM_SIM_COMMAND);
    return options;
  }

  TestSupport::ChildProcess process;
  std::size_t taken = 0;  // bytes of standard output taken as lines
  std::size_t linesTaken = 0;
};

// Where the link at `path` leads; "(no link)" when there is none.
inline std::string LinkTarget(const std::string& path) {
  char target[256] = {};
  const ssize_t length = ::readlink(path.c_str(), target, sizeof target - 1);
  return length < 0 ? "(no link)" : std::string(target, static_cast<std::size_t>(length));
}

inline bool Exists(const std::string& path) {
  struct stat status {};
  return ::lstat(path.c_str(), &status) == 0;
}

}  // namespace RcmSimTest
