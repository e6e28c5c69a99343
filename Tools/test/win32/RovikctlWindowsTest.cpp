// rovikctl.exe under Wine: the built program on a COM port of the Wine prefix
// that leads to a simulated robot control module owned by the test.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include "RcmSim/SimulatedRcm.h"
#include "SimulatedRobotTest.h"
#include "ToolProcess.h"
#include "ToolScenarios.h"

namespace RovikctlTest {
namespace {

using RcmSim::SimulatedRcm;

using RovikctlOnComPort = RovikctlOnSimulator;

TEST_F(RovikctlOnComPort, TheSimulatorIsOnAComPort) {
  EXPECT_EQ(sim.PortPath().rfind("COM", 0), 0u) << sim.PortPath();
}

TEST_F(RovikctlOnComPort, MoveForStopsTheWheelsAfterTheDuration) {
  ExpectMovedForAWhile(Run(kMoveForAWhile), sim);
}

TEST_F(RovikctlOnComPort, OdometryForPrintsPoseLines) {
  sim.SetActiveVelocity(0, WireVelocity(0.2));
  sim.SetActiveVelocity(1, WireVelocity(-0.2));
  const ToolRun run = Run({"odometry", "--rate", "10", "--for", "0.5"});
  ASSERT_EQ(run.exitStatus, 0) << run;
  const std::vector<std::string> lines = Lines(run.output);
  ASSERT_EQ(lines.size(), 6u) << run;
  double lastX = -1;
  for (const std::string& line : lines) {
    double x = 0, y = 0, theta = 0;
    ASSERT_EQ(std::sscanf(line.c_str(), "x=%lf y=%lf theta=%lf", &x, &y, &theta), 3) << line;
    EXPECT_GE(x, lastX) << line;
    EXPECT_NEAR(y, 0, 1e-3) << line;
    lastX = x;
  }
  EXPECT_GT(lastX, 0.0) << run;
  // 0.2 m/s for at most the run's own length, with room for a slow machine.
  EXPECT_LE(lastX, 0.2 * 5.0) << run;
}

TEST_F(RovikctlOnComPort, BadCommandLinesAreRefusedBeforeReachingTheRobot) {
  std::vector<Refused> cases = RefusedOnBothPlatforms();
  // An argument with a space in it, quoted on the command line Windows passes.
  cases.push_back({{"move", "0.2 x", "0"}, "move: V: '0.2 x' is not a number"});
  for (const Refused& c : cases) {
    SCOPED_TRACE("rovikctl --port PORT" + Quoted(c.arguments));
    ExpectRefused(Run(c.arguments), c.message);
  }
  EXPECT_EQ(sim.PacketCount(), 0u);
}

TEST_F(RovikctlOnComPort, CheckQueriesTheControllerThroughTheComPort) {
  sim.SetEncoderPosition(0, 77);
  sim.SetEncoderPosition(1, -5);
  const ToolRun run = Run({"check"});
  EXPECT_EQ(FindingLine(run.output, "ok", "port"),
            "ok    port        " + sim.PortPath() + " opens, and no other program holds it")
      << run;
  const std::string answered =
      FindingLine(run.output, "ok", "controller") + FindingLine(run.output, "warn", "controller");
  EXPECT_NE(answered.find("answered the encoder query (right=77 left=-5)"), std::string::npos)
      << run;
  // Wine reports 38400 baud for its pseudo-terminal ports whatever was set,
  // so the rate's verdict says nothing here; the line is there all the same.
  EXPECT_NE(run.output.find(" line "), std::string::npos) << run;
  EXPECT_NE(FindingLine(run.output, "ok", "adapter"), "") << run;
  EXPECT_NE(FindingLine(run.output, "warn", "sensors").find("no sensor board"), std::string::npos)
      << run;
}

TEST_F(RovikctlOnComPort, CheckSaysWhenTheControllerIsSilent) {
  sim.HoldReplies(true);
  const ToolRun run = Run({"check"});
  EXPECT_EQ(run.exitStatus, 1) << run;
  EXPECT_EQ(FindingLine(run.output, "fail", "controller"),
            "fail  controller  the RCM did not answer: is it powered? is this the right port?")
      << run;
  sim.HoldReplies(false);
}

TEST(RovikctlWindows, CheckOfAComPortThatDoesNotExist) {
  const ToolRun run = RunTool({"--port", "COM77", "check"});
  EXPECT_EQ(run.exitStatus, 1) << run;
  EXPECT_EQ(
      FindingLine(run.output, "fail", "port").rfind("fail  port        COM77 does not exist; ", 0),
      0u)
      << run;
  EXPECT_EQ(FindingLine(run.output, "fail", "controller"), "") << run;
}

TEST(RovikctlWindows, WithoutASimulatorSaysSoInOneLine) {
  const Refused cases[] = {
      {{"encoders"}, "rovikctl: no --port given, and Windows has no pseudo-terminal"},
      {{"move", "0.2", "0", "--for", "1"}, "rovikctl: no --port given"},
      {{"demo"}, "rovikctl: demo: the demo drives the simulated robot control module"},
  };
  for (const Refused& c : cases) {
    SCOPED_TRACE(c.arguments.front());
    const ToolRun run = RunTool(c.arguments);
    EXPECT_EQ(run.exitStatus, 2) << run;
    EXPECT_EQ(run.output, "") << run;
    EXPECT_EQ(run.errors.rfind(c.message, 0), 0u) << run;
    EXPECT_EQ(Lines(run.errors).size(), 1u) << run;
  }
}

TEST(RovikctlWindows, PortThatCannotBeOpenedFails) {
  const ToolRun run = RunTool({"--port", "COM250", "encoders"});
  EXPECT_EQ(run.exitStatus, 1) << run;
  EXPECT_NE(run.errors.find("'COM250'"), std::string::npos) << run;
}

// The COM ports in the registry's list, as Windows' own reg command shows it.
std::vector<std::string> RegisteredComPorts() {
  const ToolRun reg =
      RunTool({"query", "HKLM\\HARDWARE\\DEVICEMAP\\SERIALCOMM"}, SystemProgram("reg.exe"));
  std::vector<std::string> ports;
  const std::regex value("\\s+\\S.*\\s+REG_SZ\\s+(\\S+)\\s*");
  for (const std::string& line : Lines(reg.output)) {
    std::smatch match;
    if (std::regex_match(line, match, value)) ports.push_back(match[1].str());
  }
  return ports;
}

int ComNumber(const std::string& name) { return std::atoi(name.c_str() + 3); }

TEST(RovikctlWindows, PortsListsTheRegisteredComPortsInNumberOrder) {
  std::vector<std::string> expected = RegisteredComPorts();
  // Wine registers the prefix's COM ports when it starts; a session has one at least.
  ASSERT_FALSE(expected.empty()) << "reg query shows no SERIALCOMM values";
  std::sort(expected.begin(), expected.end(),
            [](const std::string& a, const std::string& b) { return ComNumber(a) < ComNumber(b); });
  const ToolRun run = RunTool({"ports"});
  ASSERT_EQ(run.exitStatus, 0) << run;
  std::vector<std::string> listed;
  for (const std::string& line : Lines(run.output)) {
    listed.push_back(line.substr(0, line.find("  ")));
  }
  EXPECT_EQ(listed, expected) << run;
  EXPECT_EQ(run.errors, "") << run;
}

TEST(RovikctlWindows, SensorsSaysWhenNoBoardIsFound) {
  // Wine presents no HID devices.
  const ToolRun run = RunTool({"sensors"});
  EXPECT_EQ(run.exitStatus, 1) << run;
  EXPECT_EQ(run.output, "") << run;
  EXPECT_NE(run.errors.find("no sensor board (USB vendor DEEE, product 0302) found"),
            std::string::npos)
      << run;
}

}  // namespace
}  // namespace RovikctlTest
