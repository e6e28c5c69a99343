// The child-process runner's own promises, the ones the tests that use it do
// not reach: standard input, the environment, the time limit, and an
// interactive child talked to line by line (the network tests' own need root).
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <string>

#include "TestSupport/ChildProcess.h"

namespace TestSupport {
namespace {

using namespace std::chrono_literals;

TEST(ChildProcess, GivesInputAndEnvironmentAndKeepsTheStreamsApart) {
  ChildOptions options;
  // The shell's read takes the line from standard input, so the one output line proves both input
  // and variable arrived. Status 3 can't be confused with success or a general failure.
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
  // Works with a useless PATH because the shell has an absolute path and echo is built into it.
  options.argv = {"/bin/sh", "-c", "echo \"$PATH\""};
  options.environment = {"PATH=/nowhere"};
  EXPECT_EQ(RunChild(options, 60s).output, "/nowhere\n");
}

TEST(ChildProcess, AChildPastItsLimitIsKilledAndReportedHung) {
  ChildOptions options;
  options.argv = {"/bin/sleep", "600"};
  // The sleep far outlasts the limit, so only a kill can end this run early.
  const ChildRun run = RunChild(options, 200ms);
  EXPECT_EQ(run.exitStatus, -1) << run;
  EXPECT_NE(run.errors.find("still running"), std::string::npos) << run;
}

TEST(ChildProcess, AProgramThatCannotStartThrows) {
  ChildOptions options;
  options.argv = {"/nonexistent/program"};
  // A failed start must come out of the constructor as an exception, not later as an exit status.
  EXPECT_THROW(ChildProcess{options}, std::runtime_error);
}

TEST(ChildProcess, AnInteractiveChildAnswersLineByLineAndEndsWithItsInput) {
  ChildProcess child(
      {"/bin/sh", "-c",
       "while read line; do echo \"got $line\"; echo \"err $line\" >&2; done; exit 4"},
      "");
  child.Send("one");
  EXPECT_EQ(child.ReadLine(60s).value_or("(none)"), "got one");
  // Waited for separately, since text on standard error need not arrive together with the answer
  // on standard output.
  EXPECT_TRUE(child.WaitForErrors("err one", 60s)) << child.Errors();
  child.Send("two");
  EXPECT_EQ(child.ReadLine(60s).value_or("(none)"), "got two");
  EXPECT_TRUE(child.Running());
  // Finish ends the child's input, so its read fails and the loop ends. Status 4 shows that it
  // left by itself and was not killed.
  const ChildRun run = child.Finish(60s);
  EXPECT_EQ(run.exitStatus, 4) << run;
  EXPECT_EQ(run.errors, "err one\nerr two\n") << run;
}

TEST(ChildProcess, AnInteractiveChildsEndIsItsStatusWithAllItsErrors) {
  // The shell sends SIGTERM to itself, so the expected status is 128 + 15 = 143, the shell
  // convention for death by signal.
  ChildProcess child({"/bin/sh", "-c", "echo bye >&2; kill -TERM $$"}, "");
  EXPECT_EQ(child.Wait(60s).value_or(-1), 128 + SIGTERM);
  EXPECT_FALSE(child.Running());
  EXPECT_EQ(child.Errors(), "bye\n");
  // Nothing was written to standard output, so the ended child yields no line.
  EXPECT_FALSE(child.ReadLine(1s).has_value());
}

}  // namespace
}  // namespace TestSupport
