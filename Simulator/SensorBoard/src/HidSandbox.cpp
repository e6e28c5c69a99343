// Runs a command among simulated sensor boards: a private mount namespace
// (a user namespace too when not root) in which /sys/class/hidraw and
// /dev/hidraw* are a tree of our own. A supervising process, this program
// started afresh (Supervisor.h), builds the namespace (MountNamespace.h),
// watches the command's accesses to the tree (AccessWatch.h) and reports them
// back; the request and report travel as text (SandboxRequest.h).
#include "SensorBoardSim/HidSandbox.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "SandboxRequest.h"
#include "Supervisor.h"
#include "SystemFiles.h"

extern char** environ;

namespace SensorBoardSim {

namespace {

constexpr int kCannotRunStatus = 127;

// Follows the shell's convention: exit code 3 gives 3, and death by SIGKILL (9) gives 137.
int WaitForExit(pid_t child) {
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) {
      throw SystemError("waitpid");
    }
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Clears the close-on-exec flag that the memory files are created with; -1 stands for a stream
// that is not captured and is passed over.
void KeepAcrossExec(int fd) {
  if (fd >= 0) {
    fcntl(fd, F_SETFD, 0);
  }
}

// This program's own file: under valgrind /proc/self/exe is the tool, but
// reading the link gives the program.
std::string OwnProgram() {
  char path[4096];
  // readlink adds no terminating zero, so the string is built from the returned length.
  const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
  if (length <= 0) {
    throw SystemError("readlink /proc/self/exe");
  }
  return std::string(path, static_cast<std::size_t>(length));
}

// A memory file takes any amount of output without a reader, so the parent can simply wait for the
// supervisor; a full pipe would block the writer.
int CreateMemoryFile(const char* name) {
  const int fd = memfd_create(name, MFD_CLOEXEC);
  if (fd < 0) {
    throw SystemError("memfd_create");
  }
  return fd;
}

}  // namespace

SandboxRun RunAmongBoards(const std::vector<SimulatedBoard>& boards,
                          const std::vector<std::string>& command, const SandboxOptions& options) {
  if (command.empty()) {
    throw std::invalid_argument("no command to run among the simulated boards");
  }
  const FileDescriptor request(CreateMemoryFile("hid-sandbox-request"));
  const FileDescriptor report(CreateMemoryFile("hid-sandbox-report"));
  const FileDescriptor output(options.captureOutput ? CreateMemoryFile("hid-sandbox-output") : -1);
  const FileDescriptor errors(options.captureOutput ? CreateMemoryFile("hid-sandbox-errors") : -1);
  WriteAll(request.Get(), EncodeRequest(boards, command, options));
  if (lseek(request.Get(), 0, SEEK_SET) < 0) {
    throw SystemError("lseek");
  }
  // Everything the child needs is made before fork: a forked child of a
  // threaded process may only make async-signal-safe calls before exec.
  const std::string program = OwnProgram();
  const std::string variable =
      SupervisorVariable(request.Get(), report.Get(), output.Get(), errors.Get());
  std::vector<char*> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    environment.push_back(*entry);
  }
  environment.push_back(const_cast<char*>(variable.c_str()));
  environment.push_back(nullptr);
  char* const arguments[] = {const_cast<char*>("hid-sandbox-supervisor"), nullptr};
  std::fflush(nullptr);
  const pid_t supervisor = fork();
  if (supervisor < 0) {
    throw SystemError("fork");
  }
  if (supervisor == 0) {
    for (const int fd : {request.Get(), report.Get(), output.Get(), errors.Get()}) {
      KeepAcrossExec(fd);
    }
    execve(program.c_str(), arguments, environment.data());
    constexpr char kCannotStart[] = "E cannot start this program again as the supervisor\n";
    if (write(report.Get(), kCannotStart, sizeof kCannotStart - 1) < 0) {
      _exit(kCannotRunStatus);
    }
    _exit(kCannotRunStatus);
  }
  WaitForExit(supervisor);
  SandboxRun run;
  ParseReport(ReadAllFrom(report.Get()), run);
  if (options.captureOutput) {
    run.output = ReadAllFrom(output.Get());
    run.errors = ReadAllFrom(errors.Get());
  }
  return run;
}

std::string Describe(const FileAccess& access) {
  switch (access.kind) {
    case FileAccess::Kind::kOpened:
      return "opened " + access.path;
    case FileAccess::Kind::kRead:
      return "read " + access.path;
    case FileAccess::Kind::kClosed:
      return "closed " + access.path;
  }
  // Reached only for a value outside the enumeration, which gives the bare path.
  return access.path;
}

}  // namespace SensorBoardSim
