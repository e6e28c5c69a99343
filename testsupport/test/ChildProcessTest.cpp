// The child-process runner's own promises, the ones the tests that use it do
// not reach: standard input, the environment, the time limit.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "TestSupport/ChildProcess.h"

namespace TestSupport {
namespace {

using namespace std::chrono_literals;

TEST(ChildProcess, GivesInputAndEnvironmentAndKeepsTheStreamsApart) {
  ChildOptions options;
  // Each stream gets its own text and the exit status is nonzero, so swapped streams or a status
  // left at 0 would fail a check below.
  options.argv = {"/bin/sh", "-c", "read line; echo \"$line $GREETING\"; echo oops >&2; exit 3"};
  options.input = "hello\n";
  options.environment = {"GREETING=world"};
  const ChildRun run = RunChild(options, 60s);
  EXPECT_EQ(run.exitStatus, 3) << run;
  EXPECT_EQ(run.output, "hello world\n") << run;
  EXPECT_EQ(run.errors, "oops\n") << run;
}

TEST(ChildProcess, AnAddedVariableReplacesOurs) {
  ChildOptions options;
  // The shell is named by its full path and echo is built into it, so the child still works with a
  // useless PATH.
  options.argv = {"/bin/sh", "-c", "echo \"$PATH\""};
  options.environment = {"PATH=/nowhere"};
  EXPECT_EQ(RunChild(options, 60s).output, "/nowhere\n");
}

TEST(ChildProcess, AChildPastItsLimitIsKilledAndReportedHung) {
  ChildOptions options;
  options.argv = {"/bin/sleep", "600"};
  // The sleep far outlasts 200ms, so only the limit can end this run.
  const ChildRun run = RunChild(options, 200ms);
  // A normal exit gives 0 to 255, so -1 cannot be mistaken for one.
  EXPECT_EQ(run.exitStatus, -1) << run;
  EXPECT_NE(run.errors.find("still running"), std::string::npos) << run;
}

TEST(ChildProcess, AProgramThatCannotStartThrows) {
  ChildOptions options;
  options.argv = {"/nonexistent/program"};
  // Constructing the object must throw by itself, before any waiting or reading.
  EXPECT_THROW(ChildProcess{options}, std::runtime_error);
}

}  // namespace
}  // namespace TestSupport
