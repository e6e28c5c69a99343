// What rovikctl's tests check alike on Linux and under Wine, against a
// simulated robot control module of each test's own. Each platform's test
// file includes it once, after the header that gives it ToolRun and RunTool
// (ToolProcess.h, on Windows win32/ToolProcess.h), so the scenarios run through that
// platform's own way of starting the tool.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "RcmSim/SimulatedRcm.h"
#include "SimulatedRobotTest.h"
#include "ToolOutput.h"

namespace RovikctlTest {

class RovikctlOnSimulator : public SimulatedRobotTest {
 protected:
  ToolRun Run(const std::vector<std::string>& arguments) const {
    return RunTool(OnPort(arguments));
  }
};

TEST_F(RovikctlOnSimulator, EncodersPrintsBothPositions) {
  sim.SetEncoderPosition(0, 123456);
  sim.SetEncoderPosition(1, -654321);
  const ToolRun run = Run({"encoders"});
  ASSERT_EQ(run.exitStatus, 0) << run;
  EXPECT_EQ(Lines(run.output), std::vector<std::string>{"right=123456 left=-654321"}) << run;
  EXPECT_EQ(run.errors, "") << run;
}

TEST_F(RovikctlOnSimulator, TracePrintsEveryPacketAndReplyOnStandardError) {
  const ToolRun run = Run({"--trace", "encoders"});
  ASSERT_EQ(run.exitStatus, 0) << run;
  // Each position query and its reply as the driver traces them; the result alone on the output.
  const std::vector<std::string> traced = {
      "Command: size= 4, cmd=00 e3 00 1d",
      "Reply:   Status= 00, Check= 00, Data= 00 00 00 00",
      "Command: size= 4, cmd=01 e2 00 1d",
      "Reply:   Status= 00, Check= 00, Data= 00 00 00 00",
  };
  EXPECT_EQ(Lines(run.errors), traced) << run;
  EXPECT_EQ(Lines(run.output), std::vector<std::string>{"right=0 left=0"}) << run;
}

inline const std::vector<std::string> kMoveForAWhile = {"move", "0.2", "0", "--for", "0.3"};

// What kMoveForAWhile leaves: its two lines, the right wheel driven forward,
// then both wheels stopped and the stop put into effect.
inline void ExpectMovedForAWhile(const ToolRun& run, const RcmSim::SimulatedRcm& sim) {
  ASSERT_EQ(run.exitStatus, 0) << run;
  const std::vector<std::string> lines = Lines(run.output);
  ASSERT_EQ(lines.size(), 2u) << run;
  EXPECT_EQ(lines[0], "moving: v=0.200 m/s w=0.000 rad/s for 0.3 s");
  EXPECT_EQ(lines[1].rfind("stopped after 0.", 0), 0u) << run;
  EXPECT_TRUE(WheelsStopped(sim));
  bool driven = false;
  for (const auto& packet : sim.Packets()) {
    if (packet[0] == 0 && packet[3] == kSetVelocity && packet[7] != 0) driven = true;
  }
  EXPECT_TRUE(driven) << "no packet set the right wheel moving";
  EXPECT_EQ(sim.Packets().back()[3], kUpdate) << "the stop is not put into effect";
}

// A command line refused before anything reaches the robot.
struct Refused {
  std::vector<std::string> arguments;
  const char* message;
};

// Refused alike on both platforms; each platform's test adds its own.
inline std::vector<Refused> RefusedOnBothPlatforms() {
  return {
      {{"fly"}, "unknown command 'fly'"},
      {{"encoders", "--bogus"}, "encoders: unknown option '--bogus'"},
      {{"move", "0.2"}, "move: missing W"},
      {{"move", "", "0"}, "move: V: '' is not a number"},
      {{"move", "0.2", "0", "--for", "-1"}, "move: --for: '-1' is not between 0 and 1000000"},
      {{"odometry", "--rate", "0"}, "odometry: --rate: '0' is not more than 0"},
  };
}

// The arguments as a trace shows them: " 'move' '0.2'".
inline std::string Quoted(const std::vector<std::string>& arguments) {
  std::string shown;
  for (const std::string& argument : arguments) shown += " '" + argument + "'";
  return shown;
}

// Exit status 2, nothing on standard output, and "rovikctl: `message`" on standard error.
inline void ExpectRefused(const ToolRun& run, const char* message) {
  EXPECT_EQ(run.exitStatus, 2) << run;
  EXPECT_EQ(run.output, "") << run;
  EXPECT_NE(run.errors.find(std::string("rovikctl: ") + message), std::string::npos) << run;
}

}  // namespace RovikctlTest
