/*
 * Runs the given program, or with an empty path the rovikctl.exe in the test program's own folder.
 */
#include "ToolProcess.h"

#include <windows.h>

#include <stdexcept>

namespace RovikctlTest {

namespace {

std::string ToolPath() {
  char self[MAX_PATH];
  const DWORD length = GetModuleFileNameA(nullptr, self, sizeof self);
  // A return equal to the buffer size means the path was cut short.
  if (length == 0 || length == sizeof self) {
    throw std::runtime_error("GetModuleFileNameA failed with error " +
                             std::to_string(GetLastError()));
  }
  std::string path(self, length);
  // The +1 keeps the separator: C:\t\a.exe gives C:\t\rovikctl.exe.
  return path.substr(0, path.find_last_of("\\/") + 1) + "rovikctl.exe";
}

}  // namespace

ToolProcess::ToolProcess(const std::vector<std::string>& arguments, const std::string& path)
    : ConsoleProcess(path.empty() ? ToolPath() : path, arguments) {}

ToolRun RunTool(const std::vector<std::string>& arguments, const std::string& program) {
  return ToolProcess(arguments, program).Finish();
}

}  // namespace RovikctlTest
