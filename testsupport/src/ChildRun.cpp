/*
 * Formats a child's exit status and both captured streams as one block for failure messages.
 */
#include "TestSupport/ChildRun.h"

namespace TestSupport {

std::ostream& operator<<(std::ostream& out, const ChildRun& run) {
  return out << "exit status " << run.exitStatus << "\n--- standard output:\n"
             << run.output << "--- standard error:\n"
             << run.errors << "---";
}

}  // namespace TestSupport
