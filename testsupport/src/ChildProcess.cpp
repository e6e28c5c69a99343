#include "TestSupport/ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>

extern char** environ;

namespace TestSupport {

namespace {

std::runtime_error SystemError(const std::string& what) {
  return std::runtime_error(what + ": " + std::strerror(errno));
}

// This process's environment with `additions` in place of the same names.
std::vector<std::string> Environment(const std::vector<std::string>& additions) {
  std::vector<std::string> result = additions;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    const std::string name = text.substr(0, text.find('=') + 1);
    bool replaced = false;
    for (const std::string& addition : additions) replaced |= addition.rfind(name, 0) == 0;
    if (!replaced) result.push_back(text);
  }
  return result;
}

std::vector<char*> Pointers(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (std::string& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

// Standard input as a file that holds all of it: the child reads it at its
// own pace, and one that never reads cannot block the test.
std::unique_ptr<std::FILE, int (*)(std::FILE*)> InputFile(const std::string& text) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::tmpfile(), &std::fclose);
  if (!file) throw SystemError("tmpfile");
  if (std::fwrite(text.data(), 1, text.size(), file.get()) != text.size() ||
      std::fflush(file.get()) != 0) {
    throw SystemError("writing standard input");
  }
  std::rewind(file.get());
  return file;
}

}  // namespace

std::ostream& operator<<(std::ostream& out, const ChildRun& run) {
  return out << "exit status " << run.exitStatus << "\n--- standard output:\n"
             << run.output << "--- standard error:\n"
             << run.errors << "---";
}

ChildProcess::ChildProcess(ChildOptions options) {
  if (options.argv.empty()) throw std::invalid_argument("ChildProcess: no program");
  program = options.argv[0];
  std::array<int, 2> out{};
  std::array<int, 2> err{};
  if (pipe2(out.data(), O_CLOEXEC) != 0) throw SystemError("pipe2");
  if (pipe2(err.data(), O_CLOEXEC) != 0) {
    close(out[0]);
    close(out[1]);
    throw SystemError("pipe2");
  }
  if (options.stalledOutput) {
    const int flags = fcntl(out[1], F_GETFL);
    fcntl(out[1], F_SETFL, flags | O_NONBLOCK);
    const char filler[4096] = {};
    while (write(out[1], filler, sizeof filler) > 0) {
    }
    fcntl(out[1], F_SETFL, flags);
  }
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> input(nullptr, &std::fclose);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (options.input.empty()) {
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  } else {
    input = InputFile(options.input);
    posix_spawn_file_actions_adddup2(&actions, fileno(input.get()), STDIN_FILENO);
  }
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, options.errorsIntoOutput ? out[1] : err[1],
                                   STDERR_FILENO);
  if (options.closedStream >= 0) {
    posix_spawn_file_actions_addclose(&actions, options.closedStream);
  }
  if (!options.workingDirectory.empty()) {
    posix_spawn_file_actions_addchdir_np(&actions, options.workingDirectory.c_str());
  }
  std::vector<std::string> environment = Environment(options.environment);
  const std::vector<char*> argv = Pointers(options.argv);
  const std::vector<char*> envp = Pointers(environment);
  const int error = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  close(err[1]);
  fds = {out[0], err[0]};
  openFds = fds;
  if (error != 0) {
    pid = -1;
    for (const int fd : openFds) close(fd);
    throw std::runtime_error("posix_spawn " + program + ": " + std::strerror(error));
  }
}

ChildProcess::~ChildProcess() {
  if (pid > 0) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  for (const int fd : openFds) {
    if (fd >= 0) close(fd);
  }
}

void ChildProcess::Signal(int number) {
  if (pid > 0) kill(pid, number);
}

void ChildProcess::CloseOutput() {
  if (openFds[0] >= 0) close(openFds[0]);
  openFds[0] = -1;
  fds[0] = -1;
}

template <typename Done>
bool ChildProcess::Collect(std::chrono::steady_clock::time_point deadline, Done done) {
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

bool ChildProcess::WaitForOutput(const std::string& text, std::chrono::milliseconds limit) {
  Collect(std::chrono::steady_clock::now() + limit,
          [&] { return run.output.find(text) != std::string::npos; });
  return run.output.find(text) != std::string::npos;
}

bool ChildProcess::WaitForOutputLines(std::size_t lines, std::chrono::milliseconds limit) {
  const auto enough = [&] {
    return static_cast<std::size_t>(std::count(run.output.begin(), run.output.end(), '\n')) >=
           lines;
  };
  Collect(std::chrono::steady_clock::now() + limit, enough);
  return enough();
}

bool ChildProcess::WaitForErrors(const std::string& text, std::chrono::milliseconds limit) {
  Collect(std::chrono::steady_clock::now() + limit,
          [&] { return run.errors.find(text) != std::string::npos; });
  return run.errors.find(text) != std::string::npos;
}

ChildRun ChildProcess::Finish(std::chrono::milliseconds limit) {
  if (pid < 0) return run;
  const bool ended = Collect(std::chrono::steady_clock::now() + limit,
                             [this] { return fds[0] < 0 && fds[1] < 0; });
  if (!ended) kill(pid, SIGKILL);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) throw SystemError("waitpid");
  }
  pid = -1;
  if (!ended) {
    run.errors += "\n(the test killed " + program + ": still running after " +
                  std::to_string(limit.count()) + " ms)\n";
    run.exitStatus = -1;
    return run;
  }
  run.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return run;
}

ChildRun RunChild(ChildOptions options, std::chrono::milliseconds limit) {
  return ChildProcess(std::move(options)).Finish(limit);
}

}  // namespace TestSupport
