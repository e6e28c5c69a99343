// The sensors command and the check's sensor board line among simulated
// sensor boards, in a private mount namespace that shows the program exactly
// these HID devices.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "RcmSim/SimulatedRcm.h"
#include "SensorBoardSim/HidSandbox.h"
#include "ToolOutput.h"

namespace RovikctlTest {
namespace {

using SensorBoardSim::BoardFault;
using SensorBoardSim::SandboxOptions;
using SensorBoardSim::SandboxRun;
using SensorBoardSim::SimulatedBoard;

// The index becomes the device number: a board with index 3 is found at /dev/hidraw3.
SimulatedBoard Board(unsigned index, std::uint16_t productId,
                     BoardFault fault = BoardFault::kNone) {
  SimulatedBoard board;
  board.index = index;
  board.vendorId = 0xDEEE;
  board.productId = productId;
  // The middle three bytes are the readings the command prints: 0x0A, 0x80 and 0xFF give "10 128
  // 255". The last two would come out negative if read as signed bytes.
  board.report = {0x01, 0x0A, 0x80, 0xFF, 0x00};
  board.fault = fault;
  return board;
}

TEST(RovikctlSensors, PrintsTheBoardsReadingsOrSaysWhyNot) {
  struct Case {
    const char* name;
    std::vector<SimulatedBoard> boards;
    bool hidClassPresent;
    int exitStatus;
    const char* output;
    const char* error;  // part of standard error
  };
  // The other device shares the vendor id and comes first, so the tool has to compare the product
  // id and go on looking past a mismatch.
  const Case cases[] = {
      {"board behind another device",
       {Board(0, 0x0001), Board(3, 0x0302)},
       true,
       0,
       "10 128 255\n",
       ""},
      {"no board",
       {Board(0, 0x0001)},
       true,
       1,
       "",
       "no sensor board (USB vendor DEEE, product 0302)"},
      // As the check says it, with the reason.
      {"board that does not open",
       {Board(1, 0x0302, BoardFault::kCannotOpen)},
       true,
       1,
       "",
       "rovikctl: the sensor board is at /dev/hidraw1, but it does not open: Is a directory"},
      {"board sends nothing",
       {Board(0, 0x0302, BoardFault::kReadFails)},
       true,
       1,
       "",
       "was found but sent no report"},
      {"no HID class", {}, false, 1, "", "Could not attach to PnP node"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SandboxOptions options;
    options.hidClassPresent = c.hidClassPresent;
    // The command runs inside the sandbox, so HID devices attached to the test machine cannot
    // change the result.
    const SandboxRun run = SensorBoardSim::RunAmongBoards(c.boards, {ROVIKCTL, "sensors"}, options);
    EXPECT_EQ(run.exitStatus, c.exitStatus) << run.output << run.errors;
    EXPECT_EQ(run.output, c.output) << run.errors;
    EXPECT_NE(run.errors.find(c.error), std::string::npos) << run.errors;
    // The search above shows that a text is present, not that nothing else was printed, so a
    // successful run is checked for a silent standard error as well.
    if (c.exitStatus == 0) {
      EXPECT_EQ(run.errors, "");
    }
  }
}

TEST(RovikctlSensors, CheckFindsTheBoardOrSaysWhyItCannotBeRead) {
  struct Case {
    const char* name;
    std::vector<SimulatedBoard> boards;
    const char* level;
    const char* text;
  };
  // A missing board is a warning, since the robot can do without one, but a board that is there
  // and does not open is a failure.
  const Case cases[] = {
      {"readable board behind another device",
       {Board(0, 0x0001), Board(3, 0x0302)},
       "ok",
       "sensor board (USB vendor DEEE, product 0302) at /dev/hidraw3"},
      {"no board",
       {Board(0, 0x0001)},
       "warn",
       "no sensor board (USB vendor DEEE, product 0302) among the HID devices"},
      {"board that does not open",
       {Board(1, 0x0302, BoardFault::kCannotOpen)},
       "fail",
       "the sensor board is at /dev/hidraw1, but it does not open: Is a directory"},
  };
  // One simulated robot serves all cases. The check examines more than the sensors, and its exit
  // status covers the whole run, so the robot has to answer properly.
  RcmSim::SimulatedRcm sim;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const SensorBoardSim::SandboxRun run =
        SensorBoardSim::RunAmongBoards(c.boards, {ROVIKCTL, "--port", sim.PortPath(), "check"});
    // FindingLine looks for level and subject together, so a finding with the wrong level gives an
    // empty line and fails here.
    EXPECT_TRUE(Contains(FindingLine(run.output, c.level, "sensors"), c.text))
        << run.output << run.errors;
    // Only "fail" changes the exit status; "warn" leaves it at 0. The conversion to std::string
    // makes == compare the text, not the pointers.
    EXPECT_EQ(run.exitStatus, std::string(c.level) == "fail" ? 1 : 0) << run.output << run.errors;
  }
}

}  // namespace
}  // namespace RovikctlTest
