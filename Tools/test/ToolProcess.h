// The built rovikctl run as a child process, its output captured.
#pragma once

#include <sys/types.h>

#include <array>
#include <chrono>
#include <ostream>
#include <string>
#include <vector>

namespace RovikctlTest {

struct ToolRun {
  int exitStatus = -1;  // the exit code, 128 + the signal that ended it, or -1 when it hung
  std::string output;   // standard output
  std::string errors;   // standard error
};

// For failure messages: the status and both streams.
std::ostream& operator<<(std::ostream& out, const ToolRun& run);

class ToolProcess {
 public:
  // Starts rovikctl with `arguments`, in `workingDirectory` when one is given.
  // With `stalledOutput`, the child's standard output is a pipe already full,
  // as when a reader stops reading: its first write blocks. A `closedStream`
  // of 0, 1 or 2 starts the child with that descriptor closed (`2>&-`).
  explicit ToolProcess(const std::vector<std::string>& arguments,
                       const std::string& workingDirectory = {}, bool stalledOutput = false,
                       int closedStream = -1);
  ~ToolProcess();
  ToolProcess(const ToolProcess&) = delete;
  ToolProcess& operator=(const ToolProcess&) = delete;

  void Signal(int number);
  // Closes the reading end of the child's standard output, as a reader that
  // went away (`| head`, `| true`) does: its next write fails.
  void CloseOutput();
  // Collects output until `text` shows on standard output or standard error;
  // false when the child closes both first or the timeout passes.
  bool WaitForOutput(const std::string& text, std::chrono::seconds timeout);
  bool WaitForErrors(const std::string& text, std::chrono::seconds timeout);
  // Collects both streams until the child closes them and waits for it; a
  // child still running at the timeout is killed and reported as hung.
  ToolRun Finish(std::chrono::seconds timeout = std::chrono::seconds(180));

 private:
  // Reads what is there until `done` or the deadline; false at the deadline.
  template <typename Done>
  bool Collect(std::chrono::steady_clock::time_point deadline, Done done);

  pid_t pid = -1;
  std::array<int, 2> fds = {-1, -1};  // standard output, standard error; -1 once closed
  std::array<int, 2> openFds = {-1, -1};
  ToolRun run;
};

ToolRun RunTool(const std::vector<std::string>& arguments,
                const std::string& workingDirectory = {});

}  // namespace RovikctlTest
