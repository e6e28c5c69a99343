// What a child process left when it ended: its status and both streams.
#pragma once

#include <ostream>
#include <string>

namespace TestSupport {

struct ChildRun {
  int exitStatus = -1;  // the exit code, 128 + the signal that ended it, or -1 when it hung
  std::string output;   // standard output
  std::string errors;   // standard error
};

// For failure messages: the status and both streams.
std::ostream& operator<<(std::ostream& out, const ChildRun& run);

}  // namespace TestSupport
