// A program run in a network namespace, talked to through its standard
// streams: lines to its input, lines from its output, its errors collected.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace RovikdTest {

class ChildProcess {
 public:
  // Runs `command` inside network namespace `netns` ("" for this process's),
  // with `environment` ("NAME=value") added to this process's. The child gets
  // SIGTERM should this process die first.
  ChildProcess(const std::vector<std::string>& command, const std::string& netns,
               const std::vector<std::string>& environment = {});
  // Kills a child still running.
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  void Send(const std::string& line);
  // The next line of standard output, without its end; none at the timeout or the end.
  std::optional<std::string> ReadLine(std::chrono::milliseconds timeout);
  // Waits until standard error holds `text`.
  bool WaitForErrors(const std::string& text, std::chrono::milliseconds timeout);
  std::string Errors();

  void Signal(int number);
  // The exit status, 128 + the signal that ended it, or none at the timeout;
  // once it is known, Errors() holds all the child wrote.
  std::optional<int> Wait(std::chrono::milliseconds timeout);
  bool Running();
  // Its process id, for reading its CPU time.
  pid_t Pid() const { return pid; }

 private:
  void CollectErrors();

  pid_t pid = -1;
  int pidFd = -1;
  int input = -1, output = -1, errorStream = -1;
  std::optional<int> status;
  std::string pendingOutput;
  std::mutex lock;
  std::condition_variable grew;
  std::string errors;
  std::thread errorReader;
};

}  // namespace RovikdTest
