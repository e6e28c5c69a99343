// The built rovikctl.exe, or a program of the system, run as a child process
// with its output captured through pipes.
#pragma once

#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace RovikctlTest {

struct ToolRun {
  int exitStatus = -1;  // the exit code, or -1 when it hung
  std::string output;   // standard output
  std::string errors;   // standard error
};

// For failure messages: the status and both streams.
std::ostream& operator<<(std::ostream& out, const ToolRun& run);

class ToolProcess {
 public:
  // Starts `program` with `arguments`; by default rovikctl.exe, which lies
  // beside this test program.
  explicit ToolProcess(const std::vector<std::string>& arguments, std::string program = {});
  ~ToolProcess();
  ToolProcess(const ToolProcess&) = delete;
  ToolProcess& operator=(const ToolProcess&) = delete;

  // Waits for the child to end and both streams to close; a child still
  // running at the timeout is killed and reported as hung.
  ToolRun Finish(std::chrono::seconds timeout = std::chrono::seconds(180));

 private:
  void Collect(HANDLE pipe, std::string ToolRun::*stream);

  PROCESS_INFORMATION child{};
  std::mutex lock;
  std::condition_variable changed;
  ToolRun run;
  int openStreams = 2;
  std::vector<std::thread> readers;
};

ToolRun RunTool(const std::vector<std::string>& arguments, const std::string& program = {});

// A program of the system folder, e.g. "reg.exe".
std::string SystemProgram(const std::string& name);

// One argument quoted as the C runtime splits a command line.
std::string QuoteArgument(const std::string& argument);

}  // namespace RovikctlTest
