// The built rovikctl run as a child process, its output captured.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "TestSupport/ChildProcess.h"

namespace RovikctlTest {

using ToolRun = TestSupport::ChildRun;

class ToolProcess : public TestSupport::ChildProcess {
 public:
  // Starts rovikctl with `arguments`, in `workingDirectory` when one is given.
  // With `stalledOutput`, the child's standard output is a pipe already full,
  // as when a reader stops reading: its first write blocks. A `closedStream`
  // of 0, 1 or 2 starts the child with that descriptor closed (`2>&-`). With
  // `errorsIntoOutput`, standard error goes into standard output (`2>&1`).
  explicit ToolProcess(const std::vector<std::string>& arguments,
                       const std::string& workingDirectory = {}, bool stalledOutput = false,
                       int closedStream = -1, bool errorsIntoOutput = false);
};

ToolRun RunTool(const std::vector<std::string>& arguments,
                const std::string& workingDirectory = {});

}  // namespace RovikctlTest
