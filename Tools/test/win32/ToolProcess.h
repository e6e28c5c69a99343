// The built rovikctl.exe, or a program of the system, run as a child process
// with its output captured.
#pragma once

#include <string>
#include <vector>

#include "TestSupport/ConsoleProcess.h"

namespace RovikctlTest {

using ToolRun = TestSupport::ChildRun;
using TestSupport::SystemProgram;

class ToolProcess : public TestSupport::ConsoleProcess {
 public:
  // Starts `program` with `arguments`; by default rovikctl.exe, which lies
  // beside this test program.
  explicit ToolProcess(const std::vector<std::string>& arguments, const std::string& program = {});
};

ToolRun RunTool(const std::vector<std::string>& arguments, const std::string& program = {});

}  // namespace RovikctlTest
