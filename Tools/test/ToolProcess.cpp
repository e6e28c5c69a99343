#include "ToolProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <stdexcept>

extern char** environ;

namespace RovikctlTest {

namespace {

std::runtime_error SystemError(const std::string& what) {
  return std::runtime_error(what + ": " + std::strerror(errno));
}

}  // namespace

std::ostream& operator<<(std::ostream& out, const ToolRun& run) {
  return out << "exit status " << run.exitStatus << "\n--- standard output:\n"
             << run.output << "--- standard error:\n"
             << run.errors << "---";
}

ToolProcess::ToolProcess(const std::vector<std::string>& arguments,
                         const std::string& workingDirectory, bool stalledOutput,
                         int closedStream) {
  std::array<int, 2> out{};
  std::array<int, 2> err{};
  if (pipe2(out.data(), O_CLOEXEC) != 0) throw SystemError("pipe2");
  if (pipe2(err.data(), O_CLOEXEC) != 0) {
    close(out[0]);
    close(out[1]);
    throw SystemError("pipe2");
  }
  if (stalledOutput) {
    const int flags = fcntl(out[1], F_GETFL);
    fcntl(out[1], F_SETFL, flags | O_NONBLOCK);
    const char filler[4096] = {};
    while (write(out[1], filler, sizeof filler) > 0) {
    }
    fcntl(out[1], F_SETFL, flags);
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
  if (closedStream >= 0) posix_spawn_file_actions_addclose(&actions, closedStream);
  if (!workingDirectory.empty()) {
    posix_spawn_file_actions_addchdir_np(&actions, workingDirectory.c_str());
  }
  std::vector<std::string> command = arguments;
  command.insert(command.begin(), ROVIKCTL);
  std::vector<char*> argv;
  for (std::string& argument : command) argv.push_back(argument.data());
  argv.push_back(nullptr);
  const int error = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  close(err[1]);
  fds = {out[0], err[0]};
  openFds = fds;
  if (error != 0) {
    pid = -1;
    throw std::runtime_error(std::string("posix_spawn rovikctl: ") + std::strerror(error));
  }
}

ToolProcess::~ToolProcess() {
  if (pid > 0) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  for (const int fd : openFds) close(fd);
}

void ToolProcess::Signal(int number) {
  if (pid > 0) kill(pid, number);
}

void ToolProcess::CloseOutput() {
  if (openFds[0] >= 0) close(openFds[0]);
  openFds[0] = -1;
  fds[0] = -1;
}

template <typename Done>
bool ToolProcess::Collect(std::chrono::steady_clock::time_point deadline, Done done) {
  using Clock = std::chrono::steady_clock;
  std::array<std::string*, 2> texts = {&run.output, &run.errors};
  while (!done()) {
    if (fds[0] < 0 && fds[1] < 0) return true;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    std::array<pollfd, 2> streams = {pollfd{fds[0], POLLIN, 0}, pollfd{fds[1], POLLIN, 0}};
    const int ready = poll(streams.data(), streams.size(), static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) throw SystemError("poll");
    for (std::size_t i = 0; i < streams.size(); ++i) {
      if (fds[i] < 0 || streams[i].revents == 0) continue;
      char buffer[4096];
      const ssize_t count = read(fds[i], buffer, sizeof buffer);
      if (count > 0) {
        texts[i]->append(buffer, static_cast<std::size_t>(count));
      } else if (count == 0 || errno != EINTR) {
        fds[i] = -1;  // closed: poll skips negative descriptors
      }
    }
  }
  return true;
}

bool ToolProcess::WaitForOutput(const std::string& text, std::chrono::seconds timeout) {
  Collect(std::chrono::steady_clock::now() + timeout,
          [&] { return run.output.find(text) != std::string::npos; });
  return run.output.find(text) != std::string::npos;
}

bool ToolProcess::WaitForErrors(const std::string& text, std::chrono::seconds timeout) {
  Collect(std::chrono::steady_clock::now() + timeout,
          [&] { return run.errors.find(text) != std::string::npos; });
  return run.errors.find(text) != std::string::npos;
}

ToolRun ToolProcess::Finish(std::chrono::seconds timeout) {
  const bool ended = Collect(std::chrono::steady_clock::now() + timeout,
                             [this] { return fds[0] < 0 && fds[1] < 0; });
  if (!ended) kill(pid, SIGKILL);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) throw SystemError("waitpid");
  }
  pid = -1;
  if (!ended) {
    run.errors += "\n(the test killed rovikctl: still running after " +
                  std::to_string(timeout.count()) + " s)\n";
    run.exitStatus = -1;
    return run;
  }
  run.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return run;
}

ToolRun RunTool(const std::vector<std::string>& arguments, const std::string& workingDirectory) {
  return ToolProcess(arguments, workingDirectory).Finish();
}

}  // namespace RovikctlTest
