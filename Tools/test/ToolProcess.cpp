/*
 * Turns a rovikctl command line and its run options into the ChildOptions that the ChildProcess
 * base starts from, with RunTool as the shortcut for a run that needs no interaction.
 */
#include "ToolProcess.h"

namespace RovikctlTest {

namespace {

TestSupport::ChildOptions ToolOptions(const std::vector<std::string>& arguments,
                                      const std::string& workingDirectory, bool stalledOutput,
                                      int closedStream) {
  TestSupport::ChildOptions options;
  options.argv = arguments;
  // The program goes in front, since argv starts with it; callers pass just the arguments after
  // it.
  options.argv.insert(options.argv.begin(), ROVIKCTL);
  options.workingDirectory = workingDirectory;
  options.stalledOutput = stalledOutput;
  options.closedStream = closedStream;
  return options;
}

}  // namespace

ToolProcess::ToolProcess(const std::vector<std::string>& arguments,
                         const std::string& workingDirectory, bool stalledOutput, int closedStream)
    : ChildProcess(ToolOptions(arguments, workingDirectory, stalledOutput, closedStream)) {}

ToolRun RunTool(const std::vector<std::string>& arguments, const std::string& workingDirectory) {
  // The temporary process object lives until Finish has returned its result.
  return ToolProcess(arguments, workingDirectory).Finish();
}

}  // namespace RovikctlTest
