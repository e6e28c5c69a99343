// ProxSense::SensorBoard among simulated boards: a probe program runs steps
// against the class inside the sandbox, and removes and adds boards through
// the simulator's control socket between them.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "SensorBoardSim/HidSandbox.h"

namespace {

using SensorBoardSim::BoardFault;
using SensorBoardSim::SimulatedBoard;

// Runs the probe program among simulated boards, one process per case, and compares its whole
// output with the expected text. A case gives the boards present at the start and the probe's
// arguments; control steps among them remove or add a board while the probe's SensorBoard lives
// on. The test creates a fresh directory for the control socket and puts that path into the
// arguments before the run.
SimulatedBoard Board(unsigned index, std::vector<std::uint8_t> report,
                     BoardFault fault = BoardFault::kNone, std::uint16_t vendor = 0xDEEE) {
  SimulatedBoard board;
  board.index = index;
  board.vendorId = vendor;
  board.productId = 0x0302;
  board.report = std::move(report);
  board.fault = fault;
  return board;
}

// The same readings as kReport without the leading report number, so the expected line stays "read
// Ok 10 128 255".
SimulatedBoard Unnumbered(unsigned index) {
  SimulatedBoard board = Board(index, {0x0A, 0x80, 0xFF, 0x00});
  board.numberedReports = false;
  return board;
}

const std::vector<std::uint8_t> kReport = {0x01, 0x0A, 0x80, 0xFF, 0x00};

// A step and its operands are separate elements, since each becomes one argument of the probe: a
// read with its time limit is "read", "5000".
struct StreamCase {
  const char* name;
  std::vector<SimulatedBoard> boards;
  std::vector<std::string> steps;  // CONTROL stands for the control socket's path
  const char* printed;
};

void PrintTo(const StreamCase& testCase, std::ostream* out) { *out << testCase.name; }

// A lost board is reported as Gone by one read only; the next gives NotFound. In
// GoneOnceThenFoundByOpen the board comes back through an explicit open after "add 0". In
// ReopensByItself no open step occurs: with reopen on, a read finds the board by itself, both at
// first and after its return.
const StreamCase kStreamCases[] = {
    {"ReadsReportAfterReport",
     {Board(0, kReport)},
     {"open", "read", "5000", "read", "5000", "read", "5000"},
     "open Ok\nread Ok 10 128 255\nread Ok 10 128 255\nread Ok 10 128 255\n"},
    {"Unnumbered", {Unnumbered(1)}, {"open", "read", "5000"}, "open Ok\nread Ok 10 128 255\n"},
    {"PassesOverOtherDevices",
     {Board(0, {1, 2, 3, 4, 5}, BoardFault::kNone, 0x1234), Board(2, kReport)},
     {"open", "read", "5000"},
     "open Ok\nread Ok 10 128 255\n"},
    {"NoBoard", {}, {"open", "read", "100"}, "open NotFound\nread NotFound\n"},
    {"NotOpenedYet", {Board(0, kReport)}, {"read", "100"}, "read NotFound\n"},
    {"SilentBoardTimesOut",
     {Board(0, kReport, BoardFault::kSilent)},
     {"open", "read", "300", "read", "300"},
     "open Ok\nread TimedOut\nread TimedOut\n"},
    {"GoneOnceThenFoundByOpen",
     {Board(0, kReport)},
     {"open", "read", "5000", "control", "CONTROL", "remove 0", "read", "5000", "read", "100",
      "open", "control", "CONTROL", "add 0", "open", "read", "5000"},
     "open Ok\nread Ok 10 128 255\ncontrol ok\nread Gone\nread NotFound\nopen NotFound\n"
     "control ok\nopen Ok\nread Ok 10 128 255\n"},
    {"ReopensByItself",
     {Board(0, kReport)},
     {"reopen", "on", "read", "5000", "control", "CONTROL", "remove 0", "read", "5000", "read",
      "100", "control", "CONTROL", "add 0", "read", "5000"},
     "read Ok 10 128 255\ncontrol ok\nread Gone\nread NotFound\ncontrol ok\n"
     "read Ok 10 128 255\n"},
    {"ClosedStaysClosedWithoutReopen",
     {Board(0, kReport)},
     {"open", "close", "read", "100"},
     "open Ok\nread NotFound\n"},
};

class SensorBoardTest : public testing::TestWithParam<StreamCase> {};

TEST_P(SensorBoardTest, GivesEachReadsStatus) {
  const StreamCase& testCase = GetParam();
  // mkdtemp writes the chosen name over the X's, so this must be a writable array, not a pointer
  // to a literal. The unique name keeps tests running side by side from sharing a socket.
  char directory[] = "/tmp/sensor-board-test-XXXXXX";
  ASSERT_NE(mkdtemp(directory), nullptr);
  SensorBoardSim::SandboxOptions options;
  options.controlSocket = std::string(directory) + "/control";
  std::vector<std::string> command = {SENSOR_BOARD_PROBE};
  for (const std::string& step : testCase.steps) {
    command.push_back(step == "CONTROL" ? options.controlSocket : step);
  }

  const SensorBoardSim::SandboxRun run =
      SensorBoardSim::RunAmongBoards(testCase.boards, command, options);
  // Done before the assertions, as a fatal one returns at once and would leave the directory
  // behind. rmdir removes only an empty directory.
  rmdir(directory);

  // Fatal and first: the probe exits with 2 on a step it does not know, and comparing its partial
  // output would hide that.
  ASSERT_EQ(run.exitStatus, 0) << run.output << run.errors;
  EXPECT_EQ(run.output, testCase.printed);
  EXPECT_EQ(run.errors, "");
}

INSTANTIATE_TEST_SUITE_P(Streams, SensorBoardTest, testing::ValuesIn(kStreamCases),
                         [](const testing::TestParamInfo<StreamCase>& paramInfo) {
                           return std::string(paramInfo.param.name);
                         });

}  // namespace
