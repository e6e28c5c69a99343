// rovikd as a user starts it: against `rcm-sim --link PATH` in a process of
// its own, with the web console on loopback as its front end.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <string>

#include "TestSupport/ChildProcess.h"
#include "TestSupport/HoldingProcess.h"
#include "TestSupport/TemporaryDirectory.h"

namespace Rovikd {
namespace {

using namespace std::chrono_literals;
using TestSupport::ChildOptions;
using TestSupport::ChildProcess;

// Wide, for a loaded two-core machine; a passing test takes far less.
constexpr auto kPatience = 60s;

ChildOptions Command(std::vector<std::string> argv) {
  ChildOptions options;
  options.argv = std::move(argv);
  return options;
}

TEST(RovikdProgram, APortAnotherProgramHasOpenIsRefusedUnlessShared) {
  TestSupport::TemporaryDirectory directory("rovikd-link");
  const std::string link = (directory.Path() / "robot").string();
  ChildProcess sim(Command({RCM_SIM, "--link", link}));
  ASSERT_TRUE(sim.WaitForOutput("\n", kPatience)) << sim.SoFar();
  const std::string port = sim.SoFar().output.substr(0, sim.SoFar().output.find('\n'));
  // The simulator holds both sides of its terminal, yet is the line's far end, no holder.
  const TestSupport::HoldingProcess holder(port);
  const std::string sleeping = "sleep (PID " + std::to_string(holder.Pid()) + ")";

  const TestSupport::ChildRun refused =
      TestSupport::RunChild(Command({ROVIKD, "--web", "0", "--port", link}), kPatience);
  EXPECT_EQ(refused.exitStatus, 1) << refused;
  EXPECT_NE(refused.errors.find("rovikd: the robot's port '" + link +
                                "' is open in another program: " + sleeping +
                                "; close that program first, or give --shared to use the port "
                                "all the same\n"),
            std::string::npos)
      << refused;

  ChildProcess shared(Command({ROVIKD, "--web", "0", "--shared", "--port", link}));
  ASSERT_TRUE(shared.WaitForErrors("started: robot on " + link, kPatience)) << shared.SoFar();
  // A second rovikd, shared too, meets the first one's exclusive open and names it.
  const TestSupport::ChildRun second =
      TestSupport::RunChild(Command({ROVIKD, "--web", "0", "--shared", "--port", link}), kPatience);
  EXPECT_EQ(second.exitStatus, 1) << second;
  EXPECT_NE(second.errors.find("cannot open the robot's port '" + link +
                               "': Device or resource busy\n  it is open in another program: "),
            std::string::npos)
      << second;
  EXPECT_NE(second.errors.find("rovikd (PID " + std::to_string(shared.Pid()) + ")"),
            std::string::npos)
      << second;
  shared.Signal(SIGTERM);
  const TestSupport::ChildRun run = shared.Finish(kPatience);
  EXPECT_EQ(run.exitStatus, 0) << run;
}

TEST(RovikdProgram, VersionIsTheProjects) {
  const TestSupport::ChildRun version = TestSupport::RunChild(Command({ROVIKD, "--version"}));
  EXPECT_EQ(version.exitStatus, 0) << version;
  EXPECT_EQ(version.output, "rovikd " ROVIKDRIVE_VERSION "\n") << version;
  EXPECT_EQ(version.errors, "") << version;
  const TestSupport::ChildRun help = TestSupport::RunChild(Command({ROVIKD, "--help"}));
  EXPECT_NE(help.output.find("\n  --version "), std::string::npos) << help;
}

// Said before the robot, simulated or not, is brought up: nothing else is on the log.
TEST(RovikdProgram, ADomainDdsCannotJoinIsAUsageError) {
  for (const char* domain : {"233", "lab"}) {
    ChildOptions options = Command({ROVIKD, "--dds"});
    options.environment = {std::string("ROS_DOMAIN_ID=") + domain};
    const TestSupport::ChildRun run = TestSupport::RunChild(options, kPatience);
    EXPECT_EQ(run.exitStatus, 2) << run;
    EXPECT_EQ(run.errors, std::string("rovikd: ROS_DOMAIN_ID must be a whole number from 0 to 232, "
                                      "not '") +
                              domain +
                              "'; set it as for the other ROS 2 nodes, or unset it for 0\n"
                              "Try 'rovikd --help'.\n")
        << run;
    EXPECT_EQ(run.output, "") << run;
  }
}

}  // namespace
}  // namespace Rovikd
