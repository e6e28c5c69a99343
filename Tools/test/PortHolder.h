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

// Spawns a child process that keeps the given port open on descriptor 3 for as long as the object
// lives. The constructor blocks until the port shows up there, so a test may rely on it being held
// at once; the destructor kills the child and reaps it, which releases the port.
extern char** environ;

namespace RovikctlTest {

class PortHolder {
 public:
  // Returns once /proc shows the port among the holder's descriptors.
  explicit PortHolder(const std::string& port) {
    using namespace std::chrono_literals;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 3, port.c_str(), O_RDWR | O_NOCTTY, 0);
    char sleepPath[] = "/bin/sleep";
    char seconds[] = "60";
    char* argv[] = {sleepPath, seconds, nullptr};
    const int error = posix_spawn(&pid, sleepPath, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) throw std::runtime_error("posix_spawn sleep");
    namespace fs = std::filesystem;
    const std::string fd = "/proc/" + std::to_string(pid) + "/fd/3";
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    std::error_code ignored;
    // The link's target is compared with the name as given, so the port must be the device's own
    // path: a symbolic link to it never matches, and the wait ends in the exception.
    while (fs::read_symlink(fd, ignored) != fs::path(port)) {
      if (std::chrono::steady_clock::now() > deadline) {
        throw std::runtime_error("the holder never opened " + port);
      }
      std::this_thread::sleep_for(10ms);
    }
  }
  ~PortHolder() {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  PortHolder(const PortHolder&) = delete;
  PortHolder& operator=(const PortHolder&) = delete;

  pid_t Pid() const { return pid; }

 private:
  pid_t pid = -1;
};

}  // namespace RovikctlTest
