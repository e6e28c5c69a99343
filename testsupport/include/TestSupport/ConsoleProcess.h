// A Windows console program run as a child process with its output captured
// through pipes: the Windows tests' counterpart of ChildProcess.
#pragma once

#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "TestSupport/ChildRun.h"

namespace TestSupport {

class ConsoleProcess {
 public:
  // Starts `program` (a path) with `arguments`, standard input empty.
  ConsoleProcess(const std::string& program, const std::vector<std::string>& arguments);
  ~ConsoleProcess();
  ConsoleProcess(const ConsoleProcess&) = delete;
  ConsoleProcess& operator=(const ConsoleProcess&) = delete;

  // Waits for the child to end and both streams to close; a child still
  // running at the timeout is killed and reported as hung.
  ChildRun Finish(std::chrono::seconds timeout = std::chrono::seconds(180));

 private:
  void Collect(HANDLE pipe, std::string ChildRun::*stream);

  PROCESS_INFORMATION child{};
  std::mutex lock;
  std::condition_variable changed;
  ChildRun run;
  std::string program;
  int openStreams = 2;
  std::vector<std::thread> readers;
};

// Starts the program and finishes it.
ChildRun RunConsole(const std::string& program, const std::vector<std::string>& arguments);

// A program of the system folder, e.g. "reg.exe".
std::string SystemProgram(const std::string& name);

// One argument quoted as the C runtime splits a command line.
std::string QuoteArgument(const std::string& argument);

}  // namespace TestSupport
