// The supervising process: this program started afresh, which builds the
// namespace, runs the command in a child of its own and reports back.
#include "Supervisor.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/timerfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "AccessWatch.h"
#include "ControlChannel.h"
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

int ExitStatus(int status) {
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Sends the reports on time, serves the control socket and gathers the
// command's accesses as they happen (the kernel's queue of them is bounded)
// until the command ends; gives its exit status.
int WatchOver(pid_t child, const SandboxOptions& options, BoardTree& tree, AccessWatch& watch,
              ControlChannel* control, std::string& accesses) {
  const FileDescriptor exited(static_cast<int>(syscall(SYS_pidfd_open, child, 0)));
  const FileDescriptor ticks(timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK));
  if (exited.Get() < 0 || ticks.Get() < 0) {
    throw SystemError("watch the command");
  }
  const long intervalNs = static_cast<long>(std::max(options.reportIntervalMs, 1u)) * 1000000L;
  itimerspec period{};
  period.it_interval.tv_sec = intervalNs / 1000000000L;
  period.it_interval.tv_nsec = intervalNs % 1000000000L;
  period.it_value = period.it_interval;
  if (timerfd_settime(ticks.Get(), 0, &period, nullptr) != 0) {
    throw SystemError("timerfd_settime");
  }
  tree.SendReports(accesses);
  for (;;) {
    std::vector<pollfd> waits = {
        {exited.Get(), POLLIN, 0}, {ticks.Get(), POLLIN, 0}, {watch.Fd(), POLLIN, 0}};
    if (control != nullptr) {
      control->AddTo(waits);
    }
    if (poll(waits.data(), waits.size(), -1) < 0) {
      if (errno == EINTR) {
        continue;
      }
      throw SystemError("poll");
    }
    if (waits[2].revents != 0) {
      accesses += watch.Drain();
    }
    if (waits[1].revents != 0) {
      std::uint64_t expirations = 0;
      if (read(ticks.Get(), &expirations, sizeof expirations) > 0) {
        tree.SendReports(accesses);
      }
    }
    if (control != nullptr) {
      control->Serve(waits, tree);
    }
    if (waits[0].revents != 0) {
      int status = 0;
      while (waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) {
          throw SystemError("waitpid");
        }
      }
      accesses += watch.Drain();
      return ExitStatus(status);
    }
  }
}

// Runs in the forked child: builds the namespace, runs the command in a
// grandchild and reports on `reportFd` ("S status", access lines, or "E why").
[[noreturn]] void Supervise(const std::vector<SimulatedBoard>& boards,
                            const std::vector<std::string>& command, const SandboxOptions& options,
                            int reportFd, int outputFd, int errorFd) {
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  std::string report;
  try {
    EnterPrivateMountNamespace();
    AccessWatch watch;
    BoardTree tree(boards, options, watch);
    const std::unique_ptr<ControlChannel> control =
        options.controlSocket.empty() ? nullptr
                                      : std::make_unique<ControlChannel>(options.controlSocket);
    const pid_t child = fork();
    if (child < 0) {
      throw SystemError("fork");
    }
    if (child == 0) {
      RunCommand(command, outputFd, errorFd);
    }
    std::string accesses;
    const int status = WatchOver(child, options, tree, watch, control.get(), accesses);
    report = "S " + std::to_string(status) + "\n" + accesses;
  } catch (const std::exception& error) {
    report = std::string("E ") + error.what() + "\n";
  }
  // The control socket's file is gone by now, before anyone learns the command ended.
  try {
    WriteAll(reportFd, report);
  } catch (const std::exception&) {
    _exit(kSetupFailedStatus);
  }
  _exit(report[0] == 'S' ? 0 : kSetupFailedStatus);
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
