// The supervising process: this program started afresh, which builds the
// namespace, runs the command in a child of its own and reports back.
#include "Supervisor.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "AccessWatch.h"
#include "MountNamespace.h"
#include "SandboxRequest.h"
#include "SystemFiles.h"

namespace SensorBoardSim {

namespace {

constexpr int kSetupFailedStatus = 125;
constexpr int kCannotRunStatus = 127;
// Set only in the supervising process: "REQUEST REPORT OUTPUT ERRORS", its descriptors.
constexpr char kSupervisorVariable[] = "HID_SANDBOX_SUPERVISOR";

[[noreturn]] void RunCommand(const std::vector<std::string>& command, int outputFd, int errorFd) {
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (outputFd >= 0 && (dup2(outputFd, STDOUT_FILENO) < 0 || dup2(errorFd, STDERR_FILENO) < 0)) {
    _exit(kCannotRunStatus);
  }
  std::vector<char*> arguments;
  for (const std::string& argument : command) {
    arguments.push_back(const_cast<char*>(argument.c_str()));
  }
  arguments.push_back(nullptr);
  execvp(arguments[0], arguments.data());
  const int error = errno;
  const char* hint = error == ENOENT   ? "; is it installed, and on PATH?"
                     : error == EACCES ? "; is it a program this user may run?"
                                       : "";
  const std::string message =
      "hid-sim: cannot run " + command[0] + ": " + std::strerror(error) + hint + "\n";
  if (write(STDERR_FILENO, message.data(), message.size()) < 0) {
    _exit(kCannotRunStatus);
  }
  _exit(kCannotRunStatus);
}

int WaitForExit(pid_t child) {
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) {
      throw SystemError("waitpid");
    }
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Runs in the forked child: builds the namespace, runs the command in a
// grandchild and reports on `reportFd` ("S status", access lines, or "E why").
[[noreturn]] void Supervise(const std::vector<SimulatedBoard>& boards,
                            const std::vector<std::string>& command, const SandboxOptions& options,
                            int reportFd, int outputFd, int errorFd) {
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  try {
    EnterPrivateMountNamespace();
    AccessWatch watch;
    LayTree(boards, options, watch);
    const pid_t child = fork();
    if (child < 0) {
      throw SystemError("fork");
    }
    if (child == 0) {
      RunCommand(command, outputFd, errorFd);
    }
    const int status = WaitForExit(child);
    WriteAll(reportFd, "S " + std::to_string(status) + "\n" + watch.Drain());
    _exit(0);
  } catch (const std::exception& error) {
    const std::string line = std::string("E ") + error.what() + "\n";
    if (write(reportFd, line.data(), line.size()) < 0) {
      _exit(kSetupFailedStatus);
    }
    _exit(kSetupFailedStatus);
  }
}

void CloseOnExec(int fd) {
  if (fd >= 0) {
    fcntl(fd, F_SETFD, FD_CLOEXEC);
  }
}

// A new user namespace is refused to a process with more than one thread, and
// a forked child of a program built with ThreadSanitizer already has the
// sanitizer's thread. So the supervisor is this program started afresh, which
// takes this branch before main() and before any thread exists.
__attribute__((constructor)) void SuperviseWhenAsked() {
  const char* value = std::getenv(kSupervisorVariable);
  if (value == nullptr) {
    return;
  }
  int fds[4] = {-1, -1, -1, -1};
  if (std::sscanf(value, "%d %d %d %d", &fds[0], &fds[1], &fds[2], &fds[3]) != 4 || fds[1] < 0) {
    _exit(kSetupFailedStatus);
  }
  unsetenv(kSupervisorVariable);
  for (const int fd : fds) {
    CloseOnExec(fd);
  }
  try {
    const Request request = DecodeRequest(ReadAllFrom(fds[0]));
    close(fds[0]);
    Supervise(request.boards, request.command, request.options, fds[1], fds[2], fds[3]);
  } catch (const std::exception& error) {
    const std::string line = std::string("E ") + error.what() + "\n";
    if (write(fds[1], line.data(), line.size()) < 0) {
      _exit(kSetupFailedStatus);
    }
    _exit(kSetupFailedStatus);
  }
}

}  // namespace

std::string SupervisorVariable(int requestFd, int reportFd, int outputFd, int errorFd) {
  return std::string(kSupervisorVariable) + "=" + std::to_string(requestFd) + " " +
         std::to_string(reportFd) + " " + std::to_string(outputFd) + " " + std::to_string(errorFd);
}

}  // namespace SensorBoardSim
