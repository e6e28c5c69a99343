// rovikctl end to end: the built program against a simulated robot control
// module that the test owns and inspects.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "RcmSim/SimulatedRcm.h"
#include "SimulatedRobotTest.h"
#include "TestSupport/FakeLine.h"
#include "TestSupport/HoldingProcess.h"
#include "TestSupport/TemporaryDirectory.h"
#include "ToolProcess.h"
#include "ToolScenarios.h"

namespace RovikctlTest {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using RcmSim::SimulatedRcm;
using TestSupport::FakeLine;
using TestSupport::TemporaryDirectory;
using Clock = std::chrono::steady_clock;

// The tests read a recorded packet by position: byte 0 is the axis, 0 for the right wheel and 1
// for the left, byte 3 the operation, compared with this value, and bytes 4 to 7 the operand.
constexpr std::uint8_t kReset = 0x39;
// Two axes times three packets. A test that waits for this many knows the whole move has arrived,
// so whatever it does next, such as sending a signal, meets wheels that are already commanded.
constexpr std::size_t kMovePackets = 6;  // both axes: power, velocity, update

// Joins bytes 4 to 7, highest first, into a signed value: ff ff ff fe gives -2. The packet must
// hold at least eight bytes, so callers check byte 3 for a velocity command before they ask for
// the value.
std::int32_t PacketValue(const std::vector<std::uint8_t>& packet) {
  // The widening to 32 unsigned bits has to come before the shift. A plain byte would be promoted
  // to int, and shifting a byte of 0x80 or more by 24 would run into the sign bit.
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(packet[4]) << 24 |
                                   static_cast<std::uint32_t>(packet[5]) << 16 |
                                   static_cast<std::uint32_t>(packet[6]) << 8 | packet[7]);
}

using RovikctlCommands = RovikctlOnSimulator;

// Sets the simulated wheels turning directly, without a move command, so that the printed motion
// can only come from what the tool reads back.
TEST_F(RovikctlCommands, VelocityPrintsMeasuredMotion) {
  // Right wheel 0.3 m/s, left 0.1 m/s forward: 0.2 m/s on a left-hand curve.
  sim.SetActiveVelocity(0, WireVelocity(0.3));
  // The left motor is mirrored, so 0.1 m/s forward is negative on its axis. The speed is then (0.3
  // + 0.1) / 2 = 0.2 m/s and the turn (0.3 - 0.1) / track, positive to the left.
  sim.SetActiveVelocity(1, WireVelocity(-0.1));
  const ToolRun run = Run({"velocity"});
  ASSERT_EQ(run.exitStatus, 0) << run;
  double v = 0;
  double w = 0;
  // Both numbers must be read before either is compared. With fewer than two conversions the zeros
  // set above would be judged as if the tool had printed them.
  ASSERT_EQ(std::sscanf(run.output.c_str(), "v=%lf w=%lf\n", &v, &w), 2) << run;
  EXPECT_NEAR(v, 0.2, 1e-4) << run;
  EXPECT_NEAR(w, 0.2 / SimulatedRcm::kTrack, 1e-4) << run;
}

TEST_F(RovikctlCommands, InitResetsBothAxes) {
  const ToolRun run = Run({"init"});
  ASSERT_EQ(run.exitStatus, 0) << run;
  EXPECT_EQ(run.output, "initialised\n") << run;
  // Indexed by the packet's axis byte: 0 for right, 1 for left.
  bool reset[2] = {false, false};
  for (const auto& packet : sim.Packets()) {
    // The order and number of other packets are left open; one reset for each axis anywhere in the
    // run is enough.
    if (packet[3] == kReset) reset[packet[0]] = true;
  }
  EXPECT_TRUE(reset[0] && reset[1]) << "right reset " << reset[0] << ", left reset " << reset[1];
  EXPECT_TRUE(WheelsStopped(sim));
}

// The two runs are separate processes on one simulated robot. The velocity found after the first
// has therefore outlived the tool that sent it, and the second has to stop wheels that it did not
// start.
TEST_F(RovikctlCommands, MoveWithoutForKeepsTurningUntilStop) {
  const ToolRun move = Run({"move", "0.3", "0"});
  ASSERT_EQ(move.exitStatus, 0) << move;
  EXPECT_EQ(move.output,
            "moving: v=0.300 m/s w=0.000 rad/s; the wheels keep turning until "
            "'rovikctl stop'\n");
  EXPECT_EQ(sim.ActiveVelocity(0), WireVelocity(0.3));
  EXPECT_EQ(sim.ActiveVelocity(1), WireVelocity(-0.3));
  // A velocity alone does not show that the wheel is driven, so the motor's power is checked as
  // well.
  EXPECT_NE(sim.Power(0), 0);

  const ToolRun stop = Run({"stop"});
  ASSERT_EQ(stop.exitStatus, 0) << stop;
  EXPECT_EQ(stop.output, "stopped\n");
  EXPECT_TRUE(WheelsStopped(sim));
}

// Uses a simulator for each case instead of the fixture's single one, since a wheel's velocity
// stays set after the tool ends. On a shared robot the left wheel of the first case would still
// turn in the second, where 0 is expected.
TEST(RovikctlWheel, DrivesOnlyTheNamedWheel) {
  struct Case {
    const char* side;
    const char* speed;
    std::int32_t right;
    std::int32_t left;
  };
  // The left motor is mirrored: forward is negative on its axis.
  const Case cases[] = {{"left", "0.25", 0, WireVelocity(-0.25)},
                        {"right", "-0.4", WireVelocity(-0.4), 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("wheel ") + c.side + " " + c.speed);
    SimulatedRcm sim;
    const ToolRun run = RunTool({"--port", sim.PortPath(), "wheel", c.side, c.speed});
    ASSERT_EQ(run.exitStatus, 0) << run;
    // Only the start of the line is looked for, because the text after the speed depends on how
    // the tool was started.
    EXPECT_NE(run.output.find(std::string(c.side) + " wheel: "), std::string::npos) << run;
    EXPECT_EQ(sim.ActiveVelocity(0), c.right);
    EXPECT_EQ(sim.ActiveVelocity(1), c.left);
  }
}

// Without --port the tool brings its own simulated robot, so nothing here can be inspected from
// the robot's side. The notice must go to standard error, and the number of the pseudo-terminal
// differs from run to run, hence the pattern.
TEST(RovikctlSession, WithoutPortUsesSimulatorInProcess) {
  const ToolRun run = RunTool({"move", "0.2", "0.5", "--for", "0.1"});
  ASSERT_EQ(run.exitStatus, 0) << run;
  EXPECT_TRUE(std::regex_search(run.errors,
                                std::regex("simulated robot control module on /dev/pts/[0-9]+\n")))
      << run;
  EXPECT_NE(run.output.find("stopped after"), std::string::npos) << run;
}

TEST(RovikctlSession, WithoutPortSaysTheSimulatedRobotEndsWithTheCommand) {
  // The speed of 5 m/s is above the limit, so the move's line also has the remark about limiting
  // before the semicolon. The text searched for starts at that semicolon and so fits both the
  // limited and the unlimited case.
  for (const std::vector<std::string>& command : {std::vector<std::string>{"move", "5", "0"},
                                                  std::vector<std::string>{"wheel", "left", "1"}}) {
    SCOPED_TRACE(command[0]);
    const ToolRun run = RunTool(command);
    ASSERT_EQ(run.exitStatus, 0) << run;
    EXPECT_NE(run.output.find("; the simulated robot ends with this command (on the robot, "),
              std::string::npos)
        << run;
  }
}

// COM names count from 1 and the device names from 0, so COM99 is shown as /dev/ttyS98. The
// system's reason after the colon is not compared.
TEST(RovikctlSession, AComPortIsShownWithItsDevice) {
  const ToolRun run = RunTool({"--port", "COM99", "init"});
  EXPECT_EQ(run.exitStatus, 1) << run;
  EXPECT_NE(run.errors.find("cannot open the robot's port 'COM99' (/dev/ttyS98): "),
            std::string::npos)
      << run;
}

// What the tool prints must never reach the line, whichever standard stream is closed.
TEST(RovikctlSession, ClosedStandardStreams) {
  {
    SCOPED_TRACE("2>&- without --port: the notice of the simulator goes nowhere");
    // The last argument names the descriptor that is closed in the tool. The simulator's notice
    // has nowhere to go then, yet the reading must still come out unmixed on standard output.
    ToolProcess tool({"encoders"}, {}, false, STDERR_FILENO);
    const ToolRun run = tool.Finish();
    EXPECT_EQ(run.exitStatus, 0) << run;
    EXPECT_EQ(run.output, "right=0 left=0\n") << run;
  }
  // Shared by all the blocks that follow, so that one packet count can speak for every command
  // refused in them.
  SimulatedRcm sim;
  for (const char* command : {"encoders", "velocity", "latency", "check", "ports"}) {
    SCOPED_TRACE(std::string(command) + " >&-");
    // A newly opened file gets the lowest free descriptor. With standard output closed the port
    // itself could become descriptor 1, and each printed line would then go to the robot as bytes;
    // the tool has to refuse before that can happen.
    ToolProcess tool({"--port", sim.PortPath(), command}, {}, false, STDOUT_FILENO);
    const ToolRun run = tool.Finish();
    EXPECT_EQ(run.exitStatus, 2) << run;
    EXPECT_NE(run.errors.find(std::string("rovikctl: ") + command +
                              ": standard output is closed, and this command exists to print"),
              std::string::npos)
        << run;
  }
  {
    // Kept apart from the loop because odometry needs its --rate. It has no --for, so it would
    // stream without end if it were not refused at the start.
    ToolProcess tool({"--port", sim.PortPath(), "odometry", "--rate", "10"}, {}, false,
                     STDOUT_FILENO);
    EXPECT_EQ(tool.Finish().exitStatus, 2);
  }
  // Has to be checked before the next block, whose stop command does send packets.
  EXPECT_EQ(sim.PacketCount(), 0u) << "a command that cannot print talked to the robot";
  {
    SCOPED_TRACE("stop >&-: it does its work all the same");
    // Gives the stop something to do. On a robot at rest the check for stopped wheels would hold
    // even if the command had sent nothing.
    sim.SetActiveVelocity(0, WireVelocity(0.3));
    ToolProcess tool({"--port", sim.PortPath(), "stop"}, {}, false, STDOUT_FILENO);
    const ToolRun run = tool.Finish();
    EXPECT_EQ(run.exitStatus, 0) << run;
    EXPECT_TRUE(WheelsStopped(sim));
  }
  // The streamed text is evaluated only when the expectation fails, so front() is never called on
  // an empty list.
  EXPECT_TRUE(sim.Faults().empty()) << sim.Faults().front();
}

TEST(RovikctlSession, APortAnotherProgramHasOpenIsRefusedUnlessShared) {
  SimulatedRcm sim;
  // Needs a name, since an unnamed object would be destroyed at the end of the statement. It keeps
  // the port open during both runs, which shows that --shared is what lets the second one through.
  const TestSupport::HoldingProcess holder(sim.PortPath());
  const ToolRun refused = RunTool({"--port", sim.PortPath(), "encoders"});
  EXPECT_EQ(refused.exitStatus, 1) << refused;
  EXPECT_EQ(refused.output, "") << refused;
  EXPECT_NE(refused.errors.find("rovikctl: the robot's port '" + sim.PortPath() +
                                "' is open in another program: sleep (PID " +
                                std::to_string(holder.Pid()) +
                                "); close that program first, or give --shared"),
            std::string::npos)
      << refused;
  // The refusal comes before any exchange; a packet sent here would have disturbed the program
  // that holds the port.
  EXPECT_EQ(sim.PacketCount(), 0u);

  const ToolRun shared = RunTool({"--shared", "--port", sim.PortPath(), "encoders"});
  EXPECT_EQ(shared.exitStatus, 0) << shared;
  EXPECT_EQ(shared.output, "right=0 left=0\n") << shared;
}

// Lines that answer, but not as the robot does: noise, or the packets echoed.
TEST(RovikctlReplyCheck, GarbledRepliesFailTheCommandAndShowNoValues) {
  struct Case {
    FakeLine::Answer answer;
    std::vector<std::string> command;
  };
  const Case cases[] = {
      {FakeLine::Answer::kNoise, {"encoders"}},
      {FakeLine::Answer::kNoise, {"velocity"}},
      {FakeLine::Answer::kNoise, {"odometry", "--rate", "20", "--for", "0.5"}},
      {FakeLine::Answer::kEcho, {"stop"}},
      {FakeLine::Answer::kEcho, {"init"}},
  };
  for (const Case& c : cases) {
    std::string shown;
    // Builds a label such as " odometry --rate 20 --for 0.5", so that a failure names the case it
    // belongs to.
    for (const std::string& argument : c.command) shown += " " + argument;
    SCOPED_TRACE((c.answer == FakeLine::Answer::kEcho ? "echo:" : "noise:") + shown);
    FakeLine line(c.answer);
    std::vector<std::string> arguments = c.command;
    // The port is a general option and goes before the command's own name.
    arguments.insert(arguments.begin(), {"--port", line.Path()});
    const ToolRun run = RunTool(arguments);
    EXPECT_EQ(run.exitStatus, 1) << run;
    // The counts are left open because the commands differ in how many exchanges they make. The
    // pattern still demands both numbers and the question about the baud rate.
    EXPECT_TRUE(std::regex_search(
        run.errors, std::regex("rovikctl: the robot's replies were garbled \\([0-9]+ of [0-9]+ "
                               "exchanges\\); is the line at 250000 baud and is anything else "
                               "on it\\?")))
        << run;
    // No reading, no "stopped"; the driver's refusals go to standard error.
    EXPECT_EQ(run.output, "") << run;
    // The driver's own refusal must be there too, which shows that the reply check turned the
    // bytes down and not, for example, a time-out.
    EXPECT_TRUE(Contains(run.errors, "RCMotion: reply refused by the reply check: ")) << run;
  }
}

TEST(RovikctlReplyCheck, NoReplyCheckTakesTheRepliesAsTheyCome) {
  // Whole replies whose checksum byte is wrong: data 00 00 01 1d, 285 counts.
  FakeLine line(FakeLine::Answer::kFixed, {0x00, 0x13, 0x00, 0x00, 0x01, 0x1d});
  // The count is two because each wheel's encoder is its own exchange, and the second is still
  // tried after the first reply was refused.
  const ToolRun checked = RunTool({"--port", line.Path(), "encoders"});
  EXPECT_EQ(checked.exitStatus, 1) << checked;
  EXPECT_NE(checked.errors.find("the robot's replies were garbled (2 of 2 exchanges)"),
            std::string::npos)
      << checked;
  // The same bytes pass once the check is off: 0x0000011d is 256 + 29 = 285. The line gives this
  // one answer to both queries, so both wheels show the same count.
  const ToolRun taken = RunTool({"--port", line.Path(), "--no-reply-check", "encoders"});
  EXPECT_EQ(taken.exitStatus, 0) << taken;
  EXPECT_EQ(taken.output, "right=285 left=285\n") << taken;
}

// Each case breaks the opening of the port in its own way and expects three parts in order: the
// driver's line, the tool's line with the system's reason, and an indented hint on what to do.
TEST(RovikctlSession, PortThatCannotBeOpenedSaysWhyAndWhatToDo) {
  TemporaryDirectory directory("rovikctl-ports");
  const std::string locked = (directory.Path() / "locked").string();
  // The unnamed stream closes at the end of the statement, so the file is complete before its
  // permissions are taken away on the next line.
  std::ofstream(locked).put('\n');
  fs::permissions(locked, fs::perms::none);
  SimulatedRcm sim;
  // A link to the port, as `rcm-sim --link` makes: the simulator holding both
  // sides of its pseudo-terminal is still the far end, not a holder.
  const std::string link = (directory.Path() / "robot").string();
  fs::create_symlink(sim.PortPath(), link);
  // Another rovikctl holds the port for as long as its move lasts.
  ToolProcess holder({"--port", sim.PortPath(), "move", "0", "0", "--for", "60"});
  // The line "moving:" shows that the other tool has opened the port. Without this wait the busy
  // cases could run first and find the port free.
  ASSERT_TRUE(holder.WaitForOutput("moving:", 30s)) << holder.Finish();
  struct Case {
    std::string port;
    const char* reason;
    std::string hint;
  };
  const Case cases[] = {
      {"/dev/rovikctl-no-such-port", "No such file or directory", "'rovikctl ports' lists"},
      {directory.Path().string(), "Is a directory", "that is a directory"},
      // The file's owner is this user: no group to join, the mode is at fault.
      {locked, "Permission denied", "only its owner"},
      // With --shared the driver's open is tried, and its refusal names the holder.
      {sim.PortPath(), "Device or resource busy", "it is open in another program: rovikctl (PID "},
      {link, "Device or resource busy", "it is open in another program: rovikctl (PID "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.port);
    // Root opens a file whatever its permissions.
    if (geteuid() == 0 && c.port == locked) continue;
    // With --shared the tool skips its own look for other holders, so the open itself is tried and
    // fails with the system's reason.
    const ToolRun run = RunTool({"--shared", "--port", c.port, "init"});
    EXPECT_EQ(run.exitStatus, 1) << run;
    // The driver's own line stays as it was, before the tool's.
    EXPECT_EQ(run.output, "") << run;
    // A search with rfind from position 0 can match only at the very start, so comparing its
    // result with 0 asks whether the text begins this way. The newline and two spaces at the end
    // require the hint to follow on a line of its own.
    EXPECT_EQ(run.errors.rfind("Error opening COM Port!\nrovikctl: cannot open the robot's port '" +
                                   c.port + "': " + c.reason + "\n  ",
                               0),
              0u)
        << run;
    EXPECT_NE(run.errors.find(c.hint), std::string::npos) << run;
    // The reason is a plain character pointer; wrapping it in a string compares the text and not
    // the addresses.
    if (std::string(c.reason) == "Device or resource busy") {
      // Only the other rovikctl: the simulator is the line's far end.
      EXPECT_TRUE(std::regex_search(
          run.errors, std::regex("program: rovikctl \\(PID [0-9]+\\); close that program first")))
          << run;
    }
    // In every case here the reason is known, so the tool must not fall back on pointing to the
    // driver's message.
    EXPECT_EQ(run.errors.find("the driver says why"), std::string::npos) << run;
  }
  // The holder's move would last 60 s; the signal ends it early. Its status is 128 + 15 = 143.
  holder.Signal(SIGTERM);
  EXPECT_EQ(holder.Finish().exitStatus, 143);
}

TEST_F(RovikctlCommands, OdometryStreamsPoseAsCsv) {
  // Both wheels forward at 0.2 m/s from the start, in real time.
  sim.SetActiveVelocity(0, WireVelocity(0.2));
  sim.SetActiveVelocity(1, WireVelocity(-0.2));
  // Half a second at 20 rows a second is 10 intervals and so 11 rows, counting both ends. With the
  // header that makes 12 lines.
  const ToolRun run = Run({"odometry", "--rate", "20", "--for", "0.5", "--csv"});
  ASSERT_EQ(run.exitStatus, 0) << run;
  const std::vector<std::string> lines = Lines(run.output);
  ASSERT_FALSE(lines.empty()) << run;
  EXPECT_EQ(lines[0], "t,x,y,theta");
  // One row every 1/20 s from 0 to 0.5 s.
  ASSERT_EQ(lines.size(), 12u) << run;
  // Lower than any value expected in the first row, so that row passes the comparisons below
  // without a special case.
  double lastT = -1;
  double lastX = -1;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    double t = 0, x = 0, y = 0, theta = 0;
    ASSERT_EQ(std::sscanf(lines[i].c_str(), "%lf,%lf,%lf,%lf", &t, &x, &y, &theta), 4) << lines[i];
    // Equal values are allowed. Two rows may show the same pose if the odometer has not finished a
    // new pass in between.
    EXPECT_GE(t, lastT) << lines[i];
    EXPECT_GE(x, lastX) << lines[i];
    // The two encoders are read one after the other, so a pass sees a sliver of a turn.
    EXPECT_NEAR(y, 0, 1e-3) << lines[i];
    EXPECT_NEAR(theta, 0, 0.01) << lines[i];
    lastT = t;
    lastX = x;
  }
  EXPECT_GE(lastT, 0.5) << run;
  // The pose lags the motion by at most a few odometer periods on a loaded machine.
  EXPECT_LE(lastX, 0.2 * (lastT + 0.05)) << run;
  // The window follows the time of the last row: at t = 0.5 s the pose must lie between 0.2 * 0.2
  // = 0.04 m and 0.2 * 0.55 = 0.11 m.
  EXPECT_GE(lastX, 0.2 * (lastT - 0.3)) << run;
}

TEST_F(RovikctlCommands, OdometryTakesEveryRateTheDriverTakes) {
  // Above 1000 updates a second, and at inf, the driver's period is 0: as fast
  // as the line allows; 0.0167 is just over one update a minute.
  for (const char* rate : {"5000", "1e300", "inf", "0.0167"}) {
    SCOPED_TRACE(rate);
    // With --for 0 one pose is printed and the run ends, so even the slowest rate, with nearly 60
    // s between updates, does not hold up the test. That rate is just inside the limit: 0.0167 *
    // 60 = 1.002 updates a minute.
    const ToolRun run = Run({"odometry", "--rate", rate, "--for", "0"});
    EXPECT_EQ(run.exitStatus, 0) << run;
    EXPECT_EQ(run.output, "x=0.0000 y=0.0000 theta=0.0000\n") << run;
  }
}

TEST_F(RovikctlCommands, OdometryPrintsPoseLines) {
  const ToolRun run = Run({"odometry", "--rate", "10", "--for", "0.2"});
  ASSERT_EQ(run.exitStatus, 0) << run;
  const std::vector<std::string> lines = Lines(run.output);
  // The poses are due at 0, 0.1 and 0.2 s, both ends included. The robot stands still, so the
  // three lines are equal.
  ASSERT_EQ(lines.size(), 3u) << run;
  for (const std::string& line : lines) {
    EXPECT_EQ(line, "x=0.0000 y=0.0000 theta=0.0000");
  }
}

// Adds nothing to the fixture; it gives the tests below a suite name of their own, by which they
// can be selected.
class RovikctlMove : public RovikctlOnSimulator {};

// After the shared check of the output and the robot, measures on the robot's side how long the
// right wheel was really commanded to turn, without relying on what the tool says about itself.
TEST_F(RovikctlMove, ForStopsTheWheelsAfterTheDuration) {
  const ToolRun run = Run(kMoveForAWhile);
  ExpectMovedForAWhile(run, sim);

  // From the packet that started the right wheel to the one that stopped it.
  const auto packets = sim.Packets();
  // Goes with the packets by index: timings[i] belongs to packets[i].
  const auto timings = sim.Timings();
  // The size stands for "not found", as no index can reach it; the two assertions after the loop
  // rely on that.
  std::size_t started = packets.size();
  std::size_t stopped = packets.size();
  for (std::size_t i = 0; i < packets.size(); ++i) {
    // Only velocity commands to the right axis count. Power and update packets, and all those for
    // the left wheel, are passed over.
    if (packets[i][0] != 0 || packets[i][3] != kSetVelocity) continue;
    if (PacketValue(packets[i]) != 0 && started == packets.size()) started = i;
    // Zero velocities before the start are ignored. After it each one replaces the last, so the
    // final stop command is the one that is timed.
    if (PacketValue(packets[i]) == 0 && started != packets.size()) stopped = i;
  }
  ASSERT_LT(started, packets.size()) << "no packet started the right wheel";
  ASSERT_LT(stopped, packets.size()) << "no packet stopped the right wheel";
  const double held =
      std::chrono::duration<double>(timings[stopped].firstByte - timings[started].firstByte)
          .count();
  EXPECT_GE(held, 0.29);
  EXPECT_LT(held, 10.0);
}

// Runs the same long move once for each signal. The expected status is 128 plus the signal's
// number: SIGINT is 2 and gives 130, SIGHUP 1, SIGQUIT 3 and SIGTERM 15.
TEST_F(RovikctlMove, SignalDuringForStopsTheWheels) {
  struct Case {
    int signal;
    int exitStatus;
  };
  for (const Case c :
       {Case{SIGINT, 130}, Case{SIGTERM, 143}, Case{SIGHUP, 129}, Case{SIGQUIT, 131}}) {
    SCOPED_TRACE(strsignal(c.signal));
    // The simulator is shared by all four cases. Packets left from the one before would satisfy
    // the wait below at once, and the signal could come before this move had begun.
    sim.ClearPackets();
    ToolProcess tool(OnPort({"move", "0.2", "0", "--for", "60"}));
    ASSERT_TRUE(sim.WaitForPackets(kMovePackets, 30s)) << "the move never reached the robot";
    // The wheel must be turning now, or finding it stopped after the signal would prove nothing.
    ASSERT_NE(sim.ActiveVelocity(0), 0);
    const auto signalled = std::chrono::steady_clock::now();
    tool.Signal(c.signal);
    const ToolRun run = tool.Finish();
    const double took =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - signalled).count();
    EXPECT_EQ(run.exitStatus, c.exitStatus) << run;
    EXPECT_NE(run.errors.find("interrupted after"), std::string::npos) << run;
    EXPECT_NE(run.errors.find("wheels stopped"), std::string::npos) << run;
    EXPECT_TRUE(WheelsStopped(sim));
    // The bound is half of the 60 s asked for with --for, so a run that simply waited its time out
    // cannot pass.
    EXPECT_LT(took, 30.0) << "the wait did not end at the signal";
  }
}

TEST_F(RovikctlMove, ClosedOutputEndsTheCommandWithTheWheelsStopped) {
  // As `rovikctl move 0.2 0 --for 60 | true`: the reader is gone before the first line.
  ToolProcess tool(OnPort({"move", "0.2", "0", "--for", "60"}));
  tool.CloseOutput();
  const auto started = std::chrono::steady_clock::now();
  const ToolRun run = tool.Finish();
  const double took =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  // That is 128 + 13, the status a shell shows for a program ended by SIGPIPE, as in any pipeline
  // whose reader has left.
  EXPECT_EQ(run.exitStatus, 141) << run;
  // The tool has already ended, so this asks about the past: the wheels were commanded before they
  // were stopped. Without it, a tool that gave up before moving would pass the next check too.
  EXPECT_TRUE(sim.WaitForPackets(kMovePackets, 30s)) << "the move never reached the robot";
  EXPECT_TRUE(WheelsStopped(sim));
  EXPECT_LT(took, 30.0) << "the command did not end when its output closed";
}

// A reader that goes away between lines, as `| head -1` does after the first,
// ends the command at once, not at its next line or its end.
TEST(RovikctlOutput, AReaderGoneIsNoticedAtOnce) {
  struct Case {
    std::vector<std::string> arguments;
    const char* firstOutput;  // waited for before the reader goes; none: the first packets
    bool onPort;
  };
  // Each command is then silent for longer than the test allows. The move has nothing to say for
  // 60 s, odometry at 0.02 a second has 50 s between lines, and latency reports only at its end. A
  // tool that noticed the closed pipe only when writing would fail the time check.
  const Case cases[] = {
      {{"move", "0.2", "0", "--for", "60"}, "moving:", true},
      {{"odometry", "--rate", "0.02"}, "x=", true},
      {{"latency", "--count", "100000"}, nullptr, true},
      {{"demo", "--speed", "0.0375"}, "leg 1/", false},
  };
  TemporaryDirectory directory("rovikctl-reader-gone");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments[0]);
    SimulatedRcm sim;
    std::vector<std::string> arguments = c.arguments;
    // The demo refuses --port and brings its own robot, so only the other commands are pointed at
    // this simulator.
    if (c.onPort) arguments.insert(arguments.begin(), {"--port", sim.PortPath()});
    ToolProcess tool(arguments, directory.Path().string());
    if (c.firstOutput != nullptr) {
      ASSERT_TRUE(tool.WaitForOutput(c.firstOutput, 30s)) << tool.Finish();
    } else {
      // Two packets are one full query of both encoders, so latency is in the middle of its
      // measurement.
      ASSERT_TRUE(sim.WaitForPackets(2, 30s)) << tool.Finish();
    }
    const auto closed = Clock::now();
    tool.CloseOutput();
    const ToolRun run = tool.Finish(60s);
    const double took = std::chrono::duration<double>(Clock::now() - closed).count();
    EXPECT_EQ(run.exitStatus, 141) << run;
    // The goal is 0.1 s; the rest is a loaded machine's margin, far below the lines' spacing.
    EXPECT_LT(took, 10.0) << run;
    // A reader that has gone is not reported as an interruption; that wording is kept for signals.
    EXPECT_EQ(run.errors.find("interrupted"), std::string::npos) << run;
    // For the demo this simulator was never used, and its wheels would say nothing about the run.
    if (c.onPort) {
      EXPECT_TRUE(WheelsStopped(sim));
    }
  }
}

TEST_F(RovikctlMove, PrintsTheSpeedsSentAfterTheLimit) {
  struct Case {
    std::vector<std::string> arguments;
    const char* printed;
    std::int32_t right;
    std::int32_t left;
  };
  // The wheel speeds are v plus and minus w times half the track, 0.17145 m. In the last case the
  // outer wheel would run at 1.17145 times v, so both are scaled to bring it to 1.75: v = w =
  // 1.494, and the left wheel gets 1.494 * 0.82855 = 1.238 m/s. Huge inputs must come through this
  // without overflowing.
  const Case cases[] = {
      {{"move", "10", "0"},
       "moving: v=1.750 m/s w=0.000 rad/s (limited from v=10 m/s w=0 rad/s: no wheel runs "
       "faster than 1.75 m/s);",
       WireVelocity(1.75),
       WireVelocity(-1.75)},
      {{"move", "0.3", "0"},
       "moving: v=0.300 m/s w=0.000 rad/s;",
       WireVelocity(0.3),
       WireVelocity(-0.3)},
      {{"wheel", "left", "-5"},
       "left wheel: -1.750 m/s (limited from -5 m/s: no wheel runs faster than 1.75 m/s);",
       0,
       WireVelocity(1.75)},
      // Both wheels' speeds scaled so the outer one runs at the limit: v = w = 1.75 / 1.17145.
      {{"move", "1e308", "1e308"},
       "moving: v=1.494 m/s w=1.494 rad/s (limited from v=1e+308 m/s w=1e+308 rad/s: no wheel "
       "runs faster than 1.75 m/s);",
       WireVelocity(1.75),
       WireVelocity(-1.75 * (1 - 0.17145) / 1.17145)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments[0] + " " + c.arguments[1] + " " + c.arguments[2]);
    // A new robot for each case, so that the 0 expected for the right wheel in the third is not
    // spoilt by the speed the second left there.
    SimulatedRcm fresh;
    std::vector<std::string> arguments = c.arguments;
    arguments.insert(arguments.begin(), {"--port", fresh.PortPath()});
    const ToolRun run = RunTool(arguments);
    ASSERT_EQ(run.exitStatus, 0) << run;
    // Compares only the beginning, up to the semicolon; what follows it is checked in other tests.
    EXPECT_EQ(run.output.rfind(c.printed, 0), 0u) << run;
    // Two wire units are allowed for rounding, since the limited speeds are worked out here and in
    // the tool by different steps.
    EXPECT_NEAR(fresh.ActiveVelocity(0), c.right, 2) << run;
    EXPECT_NEAR(fresh.ActiveVelocity(1), c.left, 2) << run;
  }
}

TEST_F(RovikctlMove, AStopTheRobotDoesNotAnswerIsSaidWithItsOwnCount) {
  ToolProcess tool(OnPort({"move", "0.2", "0", "--for", "60"}));
  // The line is printed once the move has been answered. Holding the replies only after it makes
  // the stop the first thing to fail.
  ASSERT_TRUE(tool.WaitForOutput("moving:", 30s)) << tool.Finish();
  sim.HoldReplies(true);
  tool.Signal(SIGINT);
  const ToolRun run = tool.Finish();
  sim.HoldReplies(false);
  // The status still tells of the signal, although the stop failed; the failure is reported in the
  // text.
  EXPECT_EQ(run.exitStatus, 130) << run;
  // The stop's eight exchanges, not the move's answered ones before them.
  EXPECT_TRUE(std::regex_search(
      run.errors, std::regex("rovikctl: interrupted after [0-9.]+ s; the stop failed: the robot "
                             "did not answer \\(8 of 8 exchanges failed\\); the wheels may "
                             "still be turning\n")))
      << run;
}

TEST_F(RovikctlMove, SecondSignalQuitsWhenTheRobotDoesNotAnswer) {
  // Has to come before the tool starts, so that its very first exchange is left without an answer.
  sim.HoldReplies(true);
  // Without a reply time-out the exchange waits for ever.
  ToolProcess tool(OnPort({"--reply-timeout", "0", "move", "0.2", "0", "--for", "60"}));
  ASSERT_TRUE(sim.WaitForPackets(1, 30s)) << "the move never reached the robot";
  tool.Signal(SIGINT);
  // The command is stuck in its exchange and says so.
  EXPECT_TRUE(tool.WaitForErrors("interrupt again to quit at once", 30s)) << tool.Finish();
  // Sent only after the message has been seen. Two equal signals in quick succession can merge
  // into one while the first is pending, and the tool would then never see the second.
  tool.Signal(SIGINT);
  const ToolRun run = tool.Finish();
  EXPECT_EQ(run.exitStatus, 128 + SIGINT) << run;
  // Comes after the tool has ended, so that no late reply can help it out of the exchange.
  sim.HoldReplies(false);
}

class RovikctlUsage : public RovikctlOnSimulator {};

// Every case must end with its own message and without a single packet. The numbers show how
// strict the reading is: a leading blank, hexadecimal, nan and inf, all of which strtod would
// accept, are refused as not a number, and values too large or too small for a normal double have
// messages of their own.
TEST_F(RovikctlUsage, BadCommandLinesAreRefusedBeforeReachingTheRobot) {
  const Refused onlyHere[] = {
      {{}, "no command given"},
      {{"--speed", "2", "demo"}, "unknown option '--speed'"},
      {{"encoders", "now"}, "encoders: unexpected argument 'now'"},
      {{"move", "0.2", "0", "1"}, "move: unexpected argument '1'"},
      {{"move", "0.2x", "0"}, "move: V: '0.2x' is not a number"},
      {{"move", " 0.2", "0"}, "move: V: ' 0.2' is not a number"},
      {{"move", "0x10", "0"}, "move: V: '0x10' is not a number"},
      {{"move", "nan", "0"}, "move: V: 'nan' is not a number"},
      {{"move", "0.2", "inf"}, "move: W: 'inf' is not a number"},
      {{"move", "1e999", "0"}, "move: V: '1e999' is out of range"},
      {{"move", "1e-999", "0"}, "move: V: '1e-999' is not a normal number"},
      {{"wheel", "left", "-4e-320"}, "wheel: SPEED: '-4e-320' is not a normal number"},
      {{"move", "0.2", "0", "--for"}, "move: --for needs a value"},
      {{"move", "0.2", "0", "--for", "1s"}, "move: --for: '1s' is not a number"},
      {{"move", "0.2", "0", "--for", "1", "--for", "2"}, "move: --for given twice"},
      {{"wheel", "middle", "0.2"}, "wheel: 'middle' is neither left nor right"},
      {{"wheel", "left", "fast"}, "wheel: SPEED: 'fast' is not a number"},
      {{"odometry"}, "odometry: missing --rate"},
      {{"odometry", "--rate", "-1"}, "odometry: --rate: '-1' is not more than 0"},
      {{"odometry", "--rate", "1e-300", "--for", "0"},
       "odometry: --rate: '1e-300' is less than one update a minute"},
      {{"odometry", "--rate", "-inf", "--for", "0"}, "odometry: --rate: '-inf' is not a number"},
      {{"odometry", "--rate", "0.0166", "--for", "0"},
       "odometry: --rate: '0.0166' is less than one update a minute"},
      {{"odometry", "--rate", "10", "--csv=yes"}, "odometry: --csv takes no value"},
      {{"--reply-timeout", "-1", "encoders"},
       "--reply-timeout: '-1' is not a whole number of milliseconds from 0 to 3600000"},
      {{"encoders", "--reply-timeout=1.5"}, "encoders: --reply-timeout: '1.5' is not a whole"},
      {{"encoders", "--reply-timeout"}, "encoders: --reply-timeout needs MS"},
      {{"move", "0.2", "0", "--watchdog", "1"}, "move: --watchdog needs --for"},
      {{"move", "0.2", "0", "--for", "1", "--watchdog", "0"},
       "move: --watchdog: '0' is not between 0.05 and 3600 seconds"},
      {{"wheel", "left", "0.1", "--watchdog", "1"}, "wheel: unknown option '--watchdog'"},
      {{"latency", "--count", "0"}, "latency: --count: '0' is not a whole number from 1"},
      {{"latency", "--count", "2.5"}, "latency: --count: '2.5' is not a whole number from 1"},
      {{"demo"}, "demo: --port is refused"},
      {{"--port"}, "--port needs a port name"},
  };
  // The cases shared between platforms run first, then the ones listed here.
  std::vector<Refused> cases = RefusedOnBothPlatforms();
  cases.insert(cases.end(), std::begin(onlyHere), std::end(onlyHere));
  for (const Refused& c : cases) {
    // Run puts the simulator's port in front of the arguments, and the label shows it. This is
    // also why a bare demo is refused here: it arrives with a --port.
    SCOPED_TRACE("rovikctl --port PORT" + Quoted(c.arguments));
    const ToolRun run = Run(c.arguments);
    ExpectRefused(run, c.message);
    EXPECT_NE(run.errors.find("Try 'rovikctl"), std::string::npos) << run;
  }
  // One count at the end covers all cases, because none of them may have sent anything to the
  // shared simulator.
  EXPECT_EQ(sim.PacketCount(), 0u);
}

// Both values begin with a dash, and the second has no digit before its point. Neither may be
// taken for a short option.
TEST_F(RovikctlUsage, NegativeNumbersAreNotOptions) {
  const ToolRun run = Run({"move", "-0.2", "-.5"});
  ASSERT_EQ(run.exitStatus, 0) << run;
  EXPECT_EQ(run.output.rfind("moving: v=-0.200 m/s w=-0.500 rad/s", 0), 0u) << run;
}

TEST_F(RovikctlUsage, EveryCommandHasHelp) {
  const ToolRun general = Run({"--help"});
  ASSERT_EQ(general.exitStatus, 0) << general;
  const char* const commands[] = {"ports",    "check",    "init",     "stop",    "move",    "wheel",
                                  "encoders", "velocity", "odometry", "latency", "sensors", "demo"};
  for (const char* command : commands) {
    SCOPED_TRACE(command);
    // The line break, the indent and the blank after the name tie the match to an entry in the
    // list, so a command that is merely mentioned in another one's description does not count.
    EXPECT_NE(general.output.find(std::string("\n  ") + command + " "), std::string::npos)
        << general;
    for (const char* flag : {"--help", "-h"}) {
      // Help wins over arguments that would be refused.
      const ToolRun run = Run({command, flag, "--bogus"});
      EXPECT_EQ(run.exitStatus, 0) << run;
      EXPECT_EQ(run.output.rfind("usage: rovikctl ", 0), 0u) << run;
      EXPECT_NE(run.output.find(std::string(command)), std::string::npos) << run;
      EXPECT_EQ(run.errors, "") << run;
    }
  }
  const ToolRun move = Run({"move", "--help"});
  EXPECT_NE(move.output.find("--for SECONDS"), std::string::npos) << move;
  EXPECT_NE(move.output.find("turning until 'rovikctl stop'"), std::string::npos) << move;
  // Among the commands asked for help are init, stop and move; none of them may have acted.
  EXPECT_EQ(sim.PacketCount(), 0u);
}

TEST_F(RovikctlUsage, VersionIsTheProjectsAndTouchesNoRobot) {
  // The second case puts the option behind a complete move. The version must win and the move must
  // not be carried out.
  const std::vector<std::string> cases[] = {{"--version"}, {"move", "0.2", "0", "--version"}};
  for (const auto& arguments : cases) {
    const ToolRun run = Run(arguments);
    EXPECT_EQ(run.exitStatus, 0) << run;
    // The three pieces are joined at compile time, so the macro has to expand to a string literal.
    EXPECT_EQ(run.output, "rovikctl " ROVIKDRIVE_VERSION "\n") << run;
    EXPECT_EQ(run.errors, "") << run;
  }
  EXPECT_NE(Run({"--help"}).output.find("\n  --version "), std::string::npos);
  EXPECT_EQ(sim.PacketCount(), 0u);
}

// The robot that stops answering: a hung-up line, a port with nothing behind it.
class RovikctlLink : public ::testing::Test {
 protected:
  // Nothing read in a failed exchange, and no claim, is printed; the driver's
  // failure lines go to standard error with the verdict.
  static ::testing::AssertionResult NothingPrinted(const ToolRun& run) {
    if (!run.output.empty())
      return ::testing::AssertionFailure() << "printed '" << run.output << "'";
    // An empty output alone would also fit a run that ended before any exchange. The driver's line
    // shows that a read was really tried and failed.
    if (!Contains(run.errors, "failure on read!\n")) {
      return ::testing::AssertionFailure() << "no failure line on standard error";
    }
    return ::testing::AssertionSuccess();
  }

  // Commands that all need answers from the robot, for the tests that take those answers away. The
  // list is built at the first call and kept, so the reference stays valid for the callers' loops.
  static const std::vector<std::vector<std::string>>& Commands() {
    static const std::vector<std::vector<std::string>> commands = {
        {"encoders"},
        {"velocity"},
        {"init"},
        {"stop"},
        {"wheel", "left", "0.1"},
        {"move", "0.2", "0"},
        {"move", "0.2", "0", "--for", "1"},
        {"odometry", "--rate", "20", "--for", "1"},
        {"latency", "--count", "5"},
    };
    return commands;
  }

  // Puts a blank before each argument, so the result can be added directly to the program's name.
  static std::string Shown(const std::vector<std::string>& arguments) {
    std::string shown;
    for (const std::string& argument : arguments) shown += " " + argument;
    return shown;
  }
};

TEST_F(RovikctlLink, EveryCommandOnAHungUpLineFails) {
  for (const std::vector<std::string>& command : Commands()) {
    SCOPED_TRACE("rovikctl" + Shown(command));
    SimulatedRcm sim;
    // Where a client cannot notice a hang-up there is nothing to test; the macro also returns from
    // the test.
    if (!SimulatedRcm::ClientSeesHangUps()) GTEST_SKIP();
    sim.HangUpAfter(0);
    std::vector<std::string> arguments = command;
    arguments.insert(arguments.begin(), {"--port", sim.PortPath()});
    const ToolRun run = RunTool(arguments);
    EXPECT_EQ(run.exitStatus, 1) << run;
    // The message is checked in two parts, since the counts between them depend on the command.
    EXPECT_NE(run.errors.find("rovikctl: the line to the robot failed ("), std::string::npos)
        << run;
    EXPECT_NE(run.errors.find(" exchanges): the port hung up or its device went away"),
              std::string::npos)
        << run;
    EXPECT_TRUE(NothingPrinted(run)) << run;
  }
}

TEST_F(RovikctlLink, EveryCommandOnASilentPortEndsWithinASecond) {
  for (const std::vector<std::string>& command : Commands()) {
    SCOPED_TRACE("rovikctl" + Shown(command));
    SimulatedRcm sim;
    sim.HoldReplies(true);
    std::vector<std::string> arguments = command;
    arguments.insert(arguments.begin(), {"--port", sim.PortPath()});
    const auto started = Clock::now();
    // Started as a process, not through RunTool, so that the time can be taken when the message
    // appears and not when the program has ended.
    ToolProcess tool(arguments);
    // Timed to the verdict: a sanitizer's runtime may linger at exit.
    tool.WaitForErrors("rovikctl: the robot did not answer", 20s);
    const double took = std::chrono::duration<double>(Clock::now() - started).count();
    const ToolRun run = tool.Finish(20s);
    EXPECT_EQ(run.exitStatus, 1) << run;
    // The default reply time-out is 0.5 s; the rest is a loaded machine's margin.
    EXPECT_LT(took, 1.5) << run;
    // The result of the wait above is not used, so it is here that the message is actually
    // required.
    EXPECT_NE(run.errors.find("rovikctl: the robot did not answer ("), std::string::npos) << run;
    EXPECT_TRUE(NothingPrinted(run)) << run;
  }
}

TEST_F(RovikctlLink, OdometryPrintsNoPoseAfterTheLineFails) {
  SimulatedRcm sim;
  if (!SimulatedRcm::ClientSeesHangUps()) GTEST_SKIP();
  // Both streams in one, in the order a terminal shows them.
  ToolProcess tool({"--port", sim.PortPath(), "odometry", "--rate", "20"}, {}, false, -1, true);
  // Waiting for the start of a second pose shows that the stream is running, so the hang-up falls
  // between poses and not before the first.
  ASSERT_TRUE(tool.WaitForOutput("x=0.0000 y=0.0000 theta=0.0000\nx=", 30s)) << tool.Finish();
  sim.HangUpAfter(0);
  const ToolRun run = tool.Finish(30s);
  EXPECT_EQ(run.exitStatus, 1) << run;
  // The line break in front requires the verdict to start a line of its own, not to be joined to a
  // pose that was cut short.
  EXPECT_TRUE(Contains(run.output, "\nrovikctl: the line to the robot failed (")) << run;
  const std::vector<std::string> lines = Lines(run.output);
  const auto firstFailure = std::find(lines.begin(), lines.end(), "failure on read!");
  ASSERT_NE(firstFailure, lines.end()) << run;
  // From the first failure to the end only the driver's failure lines and the tool's own messages
  // may appear. A single pose among them would be a value shown after the line was lost.
  for (auto line = firstFailure; line != lines.end(); ++line) {
    EXPECT_TRUE(*line == "failure on read!" || line->rfind("rovikctl: ", 0) == 0)
        << "a pose after the line failed\n"
        << run;
  }
}

TEST_F(RovikctlLink, OdometryCsvStaysCleanWhenTheRobotFallsSilent) {
  SimulatedRcm sim;
  // Ten of the odometer's passes are answered, then nothing: well inside --for.
  sim.HoldReplies(true);
  // A pass reads two encoders, so ten passes use up these 20 replies; later ones are held back
  // again.
  sim.ReleaseHeldReplies(20);
  const ToolRun run =
      RunTool({"--port", sim.PortPath(), "odometry", "--rate", "20", "--for", "30", "--csv"});
  EXPECT_EQ(run.exitStatus, 1) << run;
  const std::vector<std::string> lines = Lines(run.output);
  ASSERT_GE(lines.size(), 2u) << run;
  EXPECT_EQ(lines[0], "t,x,y,theta") << run;
  // The time has exactly three decimals and no sign, while the pose values may be negative.
  const std::regex row("[0-9]+\\.[0-9]{3},-?[0-9.]+,-?[0-9.]+,-?[0-9.]+");
  for (std::size_t i = 1; i < lines.size(); ++i) {
    // The whole row has to match, so a row cut short or with a failure message mixed into it is
    // caught.
    EXPECT_TRUE(std::regex_match(lines[i], row)) << "row " << i << ": '" << lines[i] << "'";
  }
  EXPECT_TRUE(Contains(run.errors, "failure on read!\n")) << run;
  EXPECT_TRUE(Contains(run.errors, "rovikctl: the robot did not answer (")) << run;
  sim.HoldReplies(false);
}

TEST_F(RovikctlLink, InterruptSaysTheOdometerStoppedOnlyOnceItHas) {
  SimulatedRcm sim;
  sim.HoldReplies(true);
  // Without a time-out the odometer's first query waits for ever, and so does its stop.
  ToolProcess tool({"--port", sim.PortPath(), "--reply-timeout", "0", "odometry", "--rate", "20"});
  // One packet has arrived and its reply is held, so the odometer is now waiting in its first
  // query.
  ASSERT_TRUE(sim.WaitForPackets(1, 30s)) << tool.Finish();
  tool.Signal(SIGINT);
  // A wait that is meant to fail, so a passing run always spends the full second here.
  EXPECT_FALSE(tool.WaitForErrors("odometer stopped", 1s)) << "said before it happened";
  // Lets the waiting query end, and only then can the odometer really stop and the tool say so.
  sim.HoldReplies(false);
  const ToolRun run = tool.Finish(30s);
  EXPECT_EQ(run.exitStatus, 130) << run;
  EXPECT_NE(run.errors.find("; odometer stopped"), std::string::npos) << run;
  // Nothing was read before the signal, so nothing was printed as a pose.
  EXPECT_EQ(run.output, "") << run;
}

TEST_F(RovikctlLink, TraceLinesGoWholeToStandardErrorAndPoseLinesToStandardOutput) {
  const std::regex pose("(t,x,y,theta|[0-9]+\\.[0-9]{3},-?[0-9.]+,-?[0-9.]+,-?[0-9.]+)");
  const std::regex trace("(Command: .*|Reply: .*)");
  // Trace lines and poses are written while the odometer is running, and a mix-up would depend on
  // timing. Ten runs give it more chances to show than one.
  for (int attempt = 0; attempt < 10; ++attempt) {
    SCOPED_TRACE("run " + std::to_string(attempt + 1));
    SimulatedRcm sim;
    const ToolRun run = RunTool({"--port", sim.PortPath(), "--trace", "odometry", "--rate", "100",
                                 "--for", "0.2", "--csv"});
    ASSERT_EQ(run.exitStatus, 0) << run;
    for (const std::string& line : Lines(run.output)) {
      ASSERT_TRUE(std::regex_match(line, pose)) << "on standard output: '" << line << "'";
    }
    // The loop below would pass on an empty text, so some trace must be there first.
    ASSERT_FALSE(run.errors.empty()) << run;
    for (const std::string& line : Lines(run.errors)) {
      ASSERT_TRUE(std::regex_match(line, trace)) << "on standard error: '" << line << "'";
    }
  }
}

class RovikctlWatchdog : public RovikctlOnSimulator {
 protected:
  // From the packet that started the right wheel to the first that stopped it, in seconds.
  double DrivenFor() const {
    const auto packets = sim.Packets();
    const auto timings = sim.Timings();
    std::size_t started = packets.size();
    for (std::size_t i = 0; i < packets.size(); ++i) {
      if (packets[i][0] != 0 || packets[i][3] != kSetVelocity) continue;
      if (PacketValue(packets[i]) != 0 && started == packets.size()) started = i;
      // Returns at the first stop after the start, unlike the search in
      // ForStopsTheWheelsAfterTheDuration, which keeps the last. A watchdog's stop is thus
      // measured even if the tool sends another one later.
      if (PacketValue(packets[i]) == 0 && started != packets.size()) {
        return std::chrono::duration<double>(timings[i].firstByte - timings[started].firstByte)
            .count();
      }
    }
    // Means that the wheel never started or never stopped. As a negative time it fails the lower
    // bounds in both tests that call this.
    return -1;
  }
};

TEST_F(RovikctlWatchdog, TheToolKeepsTheWheelsCommandedWhileItDrives) {
  // The move lasts six times as long as the watchdog waits, so it can run to its end only if the
  // tool keeps renewing its command.
  const ToolRun run = Run({"move", "0.2", "0", "--for", "1.2", "--watchdog", "0.2"});
  ASSERT_EQ(run.exitStatus, 0) << run;
  EXPECT_FALSE(Contains(run.errors, "no wheel command")) << run;
  EXPECT_GE(DrivenFor(), 1.15) << "the watchdog stopped the wheels early\n" << run;
  // Updates keep coming while the wheels turn: none more than the watchdog's time apart.
  const auto packets = sim.Packets();
  const auto timings = sim.Timings();
  // The default value means that no update has been seen yet, so the first one is not measured
  // against anything.
  Clock::time_point last{};
  for (std::size_t i = 0; i < packets.size(); ++i) {
    // Updates of both axes count, so each gap is the time between one update and the next,
    // whichever wheel they are for.
    if (packets[i][3] != kUpdate) continue;
    if (last != Clock::time_point{}) {
      EXPECT_LT(std::chrono::duration<double>(timings[i].firstByte - last).count(), 0.2)
          << "packet " << i;
    }
    last = timings[i].firstByte;
  }
  EXPECT_TRUE(WheelsStopped(sim));
}

TEST_F(RovikctlWatchdog, StopsTheWheelsWhenTheToolStalls) {
  // The reader stopped reading: the tool's first line blocks, and with it the tool.
  ToolProcess tool(OnPort({"move", "0.2", "0", "--for", "60", "--watchdog", "0.3"}), {}, true);
  ASSERT_TRUE(sim.WaitForPackets(kMovePackets, 30s)) << "the move never reached the robot";
  // The tool is blocked and will not end by itself, so the robot is watched for at most 10 s
  // instead of waiting for the process.
  const auto deadline = Clock::now() + 10s;
  while (!WheelsStopped(sim) && Clock::now() < deadline) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(WheelsStopped(sim)) << "the wheels still turn with the tool stalled";
  const double driven = DrivenFor();
  // A little below the watchdog's 0.3 s at the lower end, and at the upper end far below the 60 s
  // of the move, so only the watchdog can have stopped the wheels.
  EXPECT_GE(driven, 0.25);
  EXPECT_LT(driven, 5.0);
}

TEST_F(RovikctlCommands, LatencyComparesTheRoundTripWithTheWire) {
  struct Case {
    std::chrono::microseconds delay;
    bool blamesTheTimer;
  };
  for (const Case c : {Case{0us, false}, Case{8000us, true}}) {
    SCOPED_TRACE("replies delayed by " + std::to_string(c.delay.count()) + " us");
    // The packet count below is for this case alone, so the first case's 40 packets must not be
    // added to it.
    sim.ClearPackets();
    sim.DelayReplies(c.delay);
    const ToolRun run = Run({"latency", "--count", "20"});
    ASSERT_EQ(run.exitStatus, 0) << run;
    // Each query is one call of EncoderPosition: two exchanges.
    EXPECT_EQ(sim.PacketCount(), 40u);
    std::smatch match;
    ASSERT_TRUE(std::regex_search(
        run.output, match,
        std::regex("  min ([0-9]+) us  median ([0-9]+) us  p99 ([0-9]+) us  max ([0-9]+) us\n")))
        << run;
    const long min = std::stol(match[1]);
    const long median = std::stol(match[2]);
    const long p99 = std::stol(match[3]);
    const long max = std::stol(match[4]);
    // The four figures must be in rising order, as they are taken from one set of samples.
    EXPECT_TRUE(min <= median && median <= p99 && p99 <= max) << run;
    // No round trip can be shorter than the delay put into each reply. In the case without a delay
    // this asks for nothing.
    EXPECT_GE(min, c.delay.count()) << run;
    // Ten bytes pass in all, each taking ten bits on the line with its start and stop bits: 100
    // bits at 250000 a second are 400 us.
    EXPECT_NE(run.output.find("the same bytes at 250000 baud: 400 us (4 out, 6 back)"),
              std::string::npos)
        << run;
    // The advice about the adapter's timer may appear only when the round trip is far longer than
    // the bytes need. A delay of 8000 us against 400 us must bring it up, and an undelayed robot
    // must not.
    EXPECT_EQ(run.output.find("latency_timer") != std::string::npos, c.blamesTheTimer) << run;
  }
}

}  // namespace
}  // namespace RovikctlTest
