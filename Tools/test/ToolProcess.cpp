/*
 * Turns a test's arguments and stream settings into the options of a child process, which the base
 * class constructor receives whole and RunTool waits on for the result.
 */
#include "ToolProcess.h"

namespace RovikctlTest {

namespace {

TestSupport::ChildOptions ToolOptions(const std::vector<std::string>& arguments,
                                      const std::string& workingDirectory, bool stalledOutput,
                                      int closedStream, bool errorsIntoOutput) {
  TestSupport::ChildOptions options;
  options.argv = arguments;
  // The program goes in front as argv[0], so {"move", "0.2", "0"} becomes four entries and callers
  // pass only what follows the program name.
  options.argv.insert(options.argv.begin(), ROVIKCTL);
  options.workingDirectory = workingDirectory;
  options.stalledOutput = stalledOutput;
  options.closedStream = closedStream;
  options.errorsIntoOutput = errorsIntoOutput;
  return options;
}

}  // namespace

ToolProcess::ToolProcess(const std::vector<std::string>& arguments,
                         const std::string& workingDirectory, bool stalledOutput, int closedStream,
                         bool errorsIntoOutput)
    : ChildProcess(ToolOptions(arguments, workingDirectory, stalledOutput, closedStream,
                               errorsIntoOutput)) {}

// The temporary process object lives until Finish has returned its result.
ToolRun RunTool(const std::vector<std::string>& arguments, const std::string& workingDirectory) {
  return ToolProcess(arguments, workingDirectory).Finish();
}

}  // namespace RovikctlTest
