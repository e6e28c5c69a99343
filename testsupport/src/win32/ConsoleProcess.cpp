/*
 * Runs a Windows console program and captures its two output streams through pipes. The
 * constructor starts the program and one reader thread per pipe. The readers append to the shared
 * result under the lock and lower openStreams at the end of their stream. Finish waits for the
 * process, then for the streams, and copies the result; the destructor ends a process still
 * running before it joins the readers.
 */
#include "TestSupport/ConsoleProcess.h"

#include <stdexcept>
#include <utility>

namespace TestSupport {

namespace {

std::runtime_error SystemError(const std::string& what) {
  return std::runtime_error(what + " failed with error " + std::to_string(GetLastError()));
}

}  // namespace

// Quotes so that the usual Windows argument parsing gives back the same text. An empty argument
// becomes "" so that it isn't lost, and a"b becomes "a\"b".
std::string QuoteArgument(const std::string& argument) {
  if (!argument.empty() && argument.find_first_of(" \t\"") == std::string::npos) return argument;
  std::string quoted = "\"";
  std::size_t backslashes = 0;
  for (const char c : argument) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // Backslashes count only before a quote: double them there.
    quoted.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
    backslashes = 0;
    quoted += c;
  }
  quoted.append(backslashes * 2, '\\');
  return quoted + "\"";
}

std::string SystemProgram(const std::string& name) {
  char folder[MAX_PATH];
  const UINT length = GetSystemDirectoryA(folder, sizeof folder);
  // Zero means failure; a length at or above the buffer size means the path did not fit.
  if (length == 0 || length >= sizeof folder) throw SystemError("GetSystemDirectoryA");
  return std::string(folder, length) + "\\" + name;
}

ConsoleProcess::ConsoleProcess(const std::string& path, const std::vector<std::string>& arguments)
    : program(path) {
  SECURITY_ATTRIBUTES inherited{};
  inherited.nLength = sizeof inherited;
  inherited.bInheritHandle = TRUE;
  HANDLE readEnds[2] = {nullptr, nullptr};
  HANDLE writeEnds[2] = {nullptr, nullptr};
  for (int i = 0; i < 2; ++i) {
    if (!CreatePipe(&readEnds[i], &writeEnds[i], &inherited, 0)) throw SystemError("CreatePipe");
    // Only the child's ends are inherited.
    SetHandleInformation(readEnds[i], HANDLE_FLAG_INHERIT, 0);
  }
  const HANDLE nothing = CreateFileA("NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                     &inherited, OPEN_EXISTING, 0, nullptr);
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = nothing;
  startup.hStdOutput = writeEnds[0];
  startup.hStdError = writeEnds[1];

  std::string commandLine = QuoteArgument(program);
  for (const std::string& argument : arguments) commandLine += " " + QuoteArgument(argument);
  const BOOL started = CreateProcessA(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                                      0, nullptr, nullptr, &startup, &child);
  // Saved at once, as the CloseHandle calls below may overwrite it.
  const DWORD error = GetLastError();
  CloseHandle(nothing);
  // While our own copies of the write ends stay open, the readers never see the end of the
  // streams.
  CloseHandle(writeEnds[0]);
  CloseHandle(writeEnds[1]);
  if (!started) {
    CloseHandle(readEnds[0]);
    CloseHandle(readEnds[1]);
    throw std::runtime_error("CreateProcessA " + program + " failed with error " +
                             std::to_string(error));
  }
  // Two threads, so that a child filling one pipe is not blocked while the other is being read.
  readers.emplace_back([this, pipe = readEnds[0]] { Collect(pipe, &ChildRun::output); });
  readers.emplace_back([this, pipe = readEnds[1]] { Collect(pipe, &ChildRun::errors); });
}

ConsoleProcess::~ConsoleProcess() {
  if (child.hProcess != nullptr) {
    // Ending the process closes its write ends, which lets the readers leave ReadFile; joining
    // first could wait forever.
    TerminateProcess(child.hProcess, 1);
    WaitForSingleObject(child.hProcess, INFINITE);
  }
  for (std::thread& reader : readers) reader.join();
  if (child.hProcess != nullptr) CloseHandle(child.hProcess);
  if (child.hThread != nullptr) CloseHandle(child.hThread);
}

// Owns the pipe handle and closes it. ReadFile fails once the last write end is closed, which is
// the normal way out.
void ConsoleProcess::Collect(HANDLE pipe, std::string ChildRun::*stream) {
  char buffer[4096];
  DWORD got = 0;
  while (ReadFile(pipe, buffer, sizeof buffer, &got, nullptr) && got > 0) {
    const std::lock_guard<std::mutex> hold(lock);
    (run.*stream).append(buffer, got);
    changed.notify_all();
  }
  CloseHandle(pipe);
  const std::lock_guard<std::mutex> hold(lock);
  --openStreams;
  changed.notify_all();
}

ChildRun ConsoleProcess::Finish(std::chrono::seconds timeout) {
  const DWORD waited = WaitForSingleObject(
      child.hProcess,
      static_cast<DWORD>(std::chrono::duration_cast<std::chrono::milliseconds>(timeout).count()));
  bool hung = waited != WAIT_OBJECT_0;
  if (hung) TerminateProcess(child.hProcess, 1);
  // Returns at once after a normal end. After a kill it is needed, because TerminateProcess does
  // not wait for the process to be gone.
  WaitForSingleObject(child.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(child.hProcess, &code);
  {
    // A grandchild could hold the pipes open; the tests' programs start none.
    std::unique_lock<std::mutex> hold(lock);
    // The last output may still be in the pipes when the process ends. This wait has the full
    // timeout again, so the call can last about twice as long.
    changed.wait_for(hold, timeout, [this] { return openStreams == 0; });
  }
  std::unique_lock<std::mutex> hold(lock);
  ChildRun result = run;
  // A killed process reports -1 instead of the code 1 given to TerminateProcess, which a program
  // could also return itself.
  result.exitStatus = hung ? -1 : static_cast<int>(code);
  if (hung) {
    result.errors += "\n(the test killed " + program + ": still running after " +
                     std::to_string(timeout.count()) + " s)\n";
  }
  return result;
}

ChildRun RunConsole(const std::string& program, const std::vector<std::string>& arguments) {
  return ConsoleProcess(program, arguments).Finish();
}

}  // namespace TestSupport
