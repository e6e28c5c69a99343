#include "OctaveProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <vector>

extern char** environ;

namespace RovikDriveOctave {

namespace {

std::runtime_error SystemError(const std::string& what) {
  return std::runtime_error(what + ": " + std::strerror(errno));
}

// Octave 7 prints this at exit once a classdef object has lived, whatever the
// script did; it changes nothing, not even the exit status.
constexpr char kExitNoise[] =
    "error: ignoring const execution_exception& while preparing to exit\n";

std::string WithoutExitNoise(std::string errors) {
  for (std::size_t at; (at = errors.find(kExitNoise)) != std::string::npos;) {
    errors.erase(at, sizeof kExitNoise - 1);
  }
  return errors;
}

}  // namespace

std::ostream& operator<<(std::ostream& out, const OctaveRun& run) {
  return out << "exit status " << run.exitStatus << "\n--- standard output:\n"
             << run.output << "--- standard error:\n"
             << run.errors << "---";
}

std::string Quoted(const std::string& text) {
  std::string quoted = "'";
  for (const char c : text) {
    quoted += c;
    if (c == '\'') quoted += c;
  }
  return quoted + "'";
}

OctaveRun RunOctave(const std::string& script, const std::string& folder,
                    const std::string& workingDirectory, std::chrono::seconds timeout) {
  std::vector<std::string> command;
  if (std::strlen(OCTAVE_PRELOAD) > 0) {
    // A sanitized gateway needs its runtime loaded first; Octave's own leaks are not ours.
    command = {"/usr/bin/env", "LD_PRELOAD=" OCTAVE_PRELOAD,
               "ASAN_OPTIONS=detect_leaks=0:abort_on_error=1"};
  }
  command.insert(command.end(),
                 {OCTAVE_CLI, "--no-window-system", "--norc", "--quiet", "--no-history", "--eval",
                  "addpath(" + Quoted(folder) + ");\n" + script});

  std::array<int, 2> out{};
  std::array<int, 2> err{};
  if (pipe2(out.data(), O_CLOEXEC) != 0) throw SystemError("pipe2");
  if (pipe2(err.data(), O_CLOEXEC) != 0) {
    close(out[0]);
    close(out[1]);
    throw SystemError("pipe2");
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
  if (!workingDirectory.empty()) {
    posix_spawn_file_actions_addchdir_np(&actions, workingDirectory.c_str());
  }
  std::vector<char*> argv;
  for (std::string& argument : command) argv.push_back(argument.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int error = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  close(err[1]);
  if (error != 0) {
    close(out[0]);
    close(err[0]);
    throw std::runtime_error(std::string("posix_spawn octave-cli: ") + std::strerror(error));
  }

  OctaveRun run;
  std::array<std::string*, 2> sinks = {&run.output, &run.errors};
  std::array<pollfd, 2> fds = {pollfd{out[0], POLLIN, 0}, pollfd{err[0], POLLIN, 0}};
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  bool hung = false;
  while (fds[0].fd >= 0 || fds[1].fd >= 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      hung = true;
      break;
    }
    if (poll(fds.data(), fds.size(), static_cast<int>(left.count())) < 0 && errno != EINTR) {
      throw SystemError("poll");
    }
    for (std::size_t i = 0; i < fds.size(); ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[4096];
      const ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
      if (got > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        close(fds[i].fd);
        fds[i].fd = -1;
      }
    }
  }
  for (const pollfd& fd : fds) {
    if (fd.fd >= 0) close(fd.fd);
  }
  if (hung) kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!hung) {
    run.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  run.errors = WithoutExitNoise(run.errors);
  return run;
}

}  // namespace RovikDriveOctave
