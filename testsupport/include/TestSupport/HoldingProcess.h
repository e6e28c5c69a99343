// Another program with the robot's port open: `sleep 60 3<>PORT`.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>

extern char** environ;

namespace TestSupport {

class HoldingProcess {
 public:
  // Opens `port` as the child's descriptor 3; returns once /proc shows it there.
  explicit HoldingProcess(const std::string& port) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 3, port.c_str(), O_RDWR | O_NOCTTY, 0);
    Start(actions, port);
  }
  // Hands this process's descriptor `fd` to the child as its descriptor 3 (a
  // pseudo-terminal's master side, as a simulator of its own would hold it).
  explicit HoldingProcess(int fd) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fd, 3);
    std::error_code ignored;
    Start(actions, std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), ignored));
  }
  ~HoldingProcess() {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  HoldingProcess(const HoldingProcess&) = delete;
  HoldingProcess& operator=(const HoldingProcess&) = delete;

  pid_t Pid() const { return pid; }

 private:
  // `sleep 60` with `actions` done, once its descriptor 3 leads to `file`.
  void Start(posix_spawn_file_actions_t& actions, const std::filesystem::path& file) {
    using namespace std::chrono_literals;
    char sleepPath[] = "/bin/sleep";
    char seconds[] = "60";
    char* argv[] = {sleepPath, seconds, nullptr};
    const int error = posix_spawn(&pid, sleepPath, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) throw std::runtime_error("posix_spawn sleep");
    const std::string fd = "/proc/" + std::to_string(pid) + "/fd/3";
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    std::error_code ignored;
    while (std::filesystem::read_symlink(fd, ignored) != file) {
      if (std::chrono::steady_clock::now() > deadline) {
        throw std::runtime_error("the holder never opened " + file.string());
      }
      std::this_thread::sleep_for(10ms);
    }
  }

  pid_t pid = -1;
};

}  // namespace TestSupport
