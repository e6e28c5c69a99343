// The sensors command and the check's sensor board line among simulated
// sensor boards, in a private mount namespace that shows the program exactly
// these HID devices.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "RcmSim/SimulatedRcm.h"
#include "SensorBoardSim/ControlClient.h"
#include "SensorBoardSim/HidSandbox.h"
#include "ToolOutput.h"

namespace RovikctlTest {
namespace {

using SensorBoardSim::BoardFault;
using SensorBoardSim::SandboxOptions;
using SensorBoardSim::SandboxRun;
using SensorBoardSim::SimulatedBoard;

// The index gives the node its number, so Board(3, ...) shows up as /dev/hidraw3. The vendor is
// the same for each board: product 0x0302 is the one the tool looks for, and 0x0001 stands for
// some other device.
SimulatedBoard Board(unsigned index, std::uint16_t productId,
                     BoardFault fault = BoardFault::kNone) {
  SimulatedBoard board;
  board.index = index;
  board.vendorId = 0xDEEE;
  board.productId = productId;
  // The three middle bytes are the readings the tests expect: 0x0A, 0x80 and 0xFF print as 10, 128
  // and 255. RowsRiseInTime holds the same numbers, so change them together.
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
  // Each case gets a sandbox of its own, so no board is left over from the case before.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SandboxOptions options;
    options.hidClassPresent = c.hidClassPresent;
    const SandboxRun run = SensorBoardSim::RunAmongBoards(c.boards, {ROVIKCTL, "sensors"}, options);
    EXPECT_EQ(run.exitStatus, c.exitStatus) << run.output << run.errors;
    EXPECT_EQ(run.output, c.output) << run.errors;
    // find returns 0 for an empty string, so this passes whatever was printed when c.error is "".
    // The successful case therefore needs the stricter check below.
    EXPECT_NE(run.errors.find(c.error), std::string::npos) << run.errors;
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
  // The same missing board that makes the sensors command exit with 1 is only a warning here. A
  // board that is present but does not open is a failure.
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
  // The check also wants a robot port, so one simulated module serves all the cases and has to
  // outlive the loop.
  RcmSim::SimulatedRcm sim;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const SensorBoardSim::SandboxRun run =
        SensorBoardSim::RunAmongBoards(c.boards, {ROVIKCTL, "--port", sim.PortPath(), "check"});
    EXPECT_TRUE(Contains(FindingLine(run.output, c.level, "sensors"), c.text))
        << run.output << run.errors;
    // Only the level "fail" changes the exit status; with "warn" the check still exits with 0.
    EXPECT_EQ(run.exitStatus, std::string(c.level) == "fail" ? 1 : 0) << run.output << run.errors;
  }
}

// A file that does not exist yet reads as empty, which lets WaitForText start polling before the
// program has created it.
std::string FileText(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Waits, generously, until the file at `path` holds `part`.
bool WaitForText(const std::string& path, const std::string& part) {
  // The steady clock keeps the 30 s true even if the system time is set meanwhile. At the deadline
  // the result is false, so a missing text fails the test and does not hang it.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!Contains(FileText(path), part)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// The rows after the header, each "T,10,128,255" with T rising; false when one is not.
bool RowsRiseInTime(const std::vector<std::string>& rows, const char* separator) {
  // Below zero, so that a first row at t = 0 counts as rising. An empty list passes as well, so
  // the number of rows needs a check of its own.
  double last = -1;
  for (const std::string& row : rows) {
    double t = 0;
    char rest[32] = {};
    // With "," this makes "%lf,%31s". The width leaves room for the terminator in the 32
    // characters of rest.
    const std::string format = std::string("%lf") + separator + "%31s";
    // Both fields must be there, and a time equal to the last one is refused like an earlier one.
    if (std::sscanf(row.c_str(), format.c_str(), &t, rest) != 2 || t <= last) return false;
    const std::string expected = std::string("10") + separator + "128" + separator + "255";
    // In a format a space matches any run of blanks, and %31s stops at the next one, so sscanf
    // alone would let "0.05  10 9" through. Comparing all the text after the first separator makes
    // the readings and their spacing exact.
    if (row.substr(row.find(separator) + 1) != expected) return false;
    last = t;
  }
  return true;
}

TEST(RovikctlSensors, StreamsReadingsAtTheRate) {
  const SandboxRun run = SensorBoardSim::RunAmongBoards(
      {Board(2, 0x0302)}, {ROVIKCTL, "sensors", "--rate", "20", "--for", "1", "--csv"});
  ASSERT_EQ(run.exitStatus, 0) << run.output << run.errors;
  EXPECT_EQ(run.errors, "");
  std::vector<std::string> lines = Lines(run.output);
  // front and erase below need at least one line, so this check has to end the test.
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), "t,ir0,ir1,ir2");
  // The header has no number at its start and would make RowsRiseInTime return false.
  lines.erase(lines.begin());
  // Readings 0 to 20, due every 50 ms up to and with the one at 1 s.
  EXPECT_EQ(lines.size(), 21u) << run.output;
  EXPECT_TRUE(RowsRiseInTime(lines, ",")) << run.output;

  const SandboxRun plain = SensorBoardSim::RunAmongBoards(
      {Board(0, 0x0302)}, {ROVIKCTL, "sensors", "--rate", "10", "--for", "0.2"});
  ASSERT_EQ(plain.exitStatus, 0) << plain.errors;
  // Readings at 0, 0.1 and 0.2 s make three lines. Without --csv there is no header, so all of
  // them go to the row check as they are.
  EXPECT_EQ(Lines(plain.output).size(), 3u) << plain.output;
  EXPECT_TRUE(RowsRiseInTime(Lines(plain.output), " ")) << plain.output;
}

TEST(RovikctlSensors, ASilentBoardIsSaidAndFailsAtTheEnd) {
  const SandboxRun run = SensorBoardSim::RunAmongBoards(
      {Board(0, 0x0302, BoardFault::kSilent)}, {ROVIKCTL, "sensors", "--rate", "10", "--for", "1"});
  EXPECT_EQ(run.exitStatus, 1);
  EXPECT_EQ(run.output, "");
  // The whole text is compared, so the notice may come only once although the silence lasts for
  // the full second, and the closing line has to follow it.
  EXPECT_EQ(run.errors,
            "rovikctl: the sensor board sent no report for 0.5 s; waiting for its reports\n"
            "rovikctl: the sensor board sent no report at the end\n");
}

TEST(RovikctlSensors, AStreamRefusesBadOptionsAndAMissingBoard) {
  struct Case {
    std::vector<std::string> arguments;
    int exitStatus;
    const char* error;
  };
  const Case cases[] = {
      {{"--rate", "0"}, 2, "sensors: --rate: '0' is not more than 0 and at most 100"},
      {{"--rate", "101"}, 2, "sensors: --rate: '101' is not more than 0 and at most 100"},
      {{"--rate", "fast"}, 2, "--rate"},
      {{"--csv"}, 2, "sensors: --for and --csv go with --rate HZ"},
      {{"--rate", "10", "--for", "-1"}, 2, "--for: '-1' is not between 0 and 1000000"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> command = {ROVIKCTL, "sensors"};
    command.insert(command.end(), c.arguments.begin(), c.arguments.end());
    // A readable board is there each time, so a refusal can only come from the options. The empty
    // output shows that no reading was printed first.
    const SandboxRun run = SensorBoardSim::RunAmongBoards({Board(0, 0x0302)}, command);
    EXPECT_EQ(run.exitStatus, c.exitStatus) << c.arguments.back() << ": " << run.errors;
    EXPECT_TRUE(Contains(run.errors, c.error)) << run.errors;
    EXPECT_EQ(run.output, "");
  }
  // Here the options are good and the board is missing, which gives exit status 1, where bad
  // options give 2.
  const SandboxRun absent = SensorBoardSim::RunAmongBoards(
      {Board(0, 0x0001)}, {ROVIKCTL, "sensors", "--rate", "10", "--for", "1"});
  EXPECT_EQ(absent.exitStatus, 1);
  EXPECT_TRUE(Contains(absent.errors, "no sensor board (USB vendor DEEE, product 0302)"))
      << absent.errors;
}

TEST(RovikctlSensors, AStreamEndsQuietlyWhenItsReaderGoes) {
  // head leaves after two lines, and the next write to the pipe then raises SIGPIPE. PIPESTATUS is
  // a bash array, so plain sh would not do, and it is needed because a pipeline's own status is
  // that of its last command.
  const SandboxRun run = SensorBoardSim::RunAmongBoards(
      {Board(0, 0x0302)},
      {"bash", "-c",
       std::string(ROVIKCTL) + " sensors --rate 50 | head -2; echo \"status ${PIPESTATUS[0]}\""});
  ASSERT_EQ(run.exitStatus, 0) << run.errors;
  const std::vector<std::string> lines = Lines(run.output);
  ASSERT_EQ(lines.size(), 3u) << run.output;
  // Two readings and the echoed status make the three lines. 141 is 128 + 13, the number of
  // SIGPIPE.
  EXPECT_EQ(lines[2], "status 141");
  EXPECT_EQ(run.errors, "");
}

// The board unplugged while the stream runs, and plugged in again or not.
TEST(RovikctlSensors, AStreamWaitsForABoardRemovedAndGoesOnWhenItIsBack) {
  for (const bool comesBack : {true, false}) {
    SCOPED_TRACE(comesBack ? "comes back" : "stays away");
    // mkdtemp writes the final name over the X's, so this has to be an array that can be changed
    // and not a pointer to a literal.
    char directory[] = "/tmp/rovikctl-sensors-XXXXXX";
    ASSERT_NE(mkdtemp(directory), nullptr);
    // The output goes to files because the test has to read it while the program is still running;
    // the SandboxRun is there only when it has ended.
    const std::string out = std::string(directory) + "/out";
    const std::string err = std::string(directory) + "/err";
    SandboxOptions options;
    options.controlSocket = std::string(directory) + "/control";
    // Long enough for the removal and the return on a loaded machine.
    const std::string script = std::string(ROVIKCTL) + " sensors --rate 20 --for " +
                               (comesBack ? "8" : "3") + " >" + out + " 2>" + err;
    // RunAmongBoards returns when the command ends, so it runs on a second thread while this one
    // pulls the board. The lambda uses script and options by reference: keep run declared after
    // them, so that on an early return its destructor waits for the thread before they are
    // destroyed.
    std::future<SandboxRun> run = std::async(std::launch::async, [&] {
      return SensorBoardSim::RunAmongBoards({Board(0, 0x0302)}, {"sh", "-c", script}, options);
    });
    // The first reading has to be out before the board is removed; otherwise the program could
    // start without a board, which is another case with another message.
    ASSERT_TRUE(WaitForText(out, " 10 128 255\n"));
    EXPECT_EQ(SensorBoardSim::SendControl(options.controlSocket, "remove 0"), "ok");
    ASSERT_TRUE(WaitForText(err, "went away"));
    // Counted only after the notice, when the readings have stopped. Taken earlier, the count
    // could miss rows still on their way, and the comparisons below would mean nothing.
    const std::size_t linesWhileThere = Lines(FileText(out)).size();
    if (comesBack) {
      EXPECT_EQ(SensorBoardSim::SendControl(options.controlSocket, "add 0"), "ok");
    }
    // get waits for the program to end, so both files are complete when they are read.
    const SandboxRun done = run.get();
    const std::vector<std::string> lines = Lines(FileText(out));
    const std::string errors = FileText(err);
    if (comesBack) {
      EXPECT_EQ(done.exitStatus, 0) << errors;
      EXPECT_EQ(errors,
                "rovikctl: the sensor board went away; waiting for it to come back\n"
                "rovikctl: the sensor board is back\n");
      EXPECT_GT(lines.size(), linesWhileThere) << "no readings after the board came back";
    } else {
      EXPECT_EQ(done.exitStatus, 1) << errors;
      EXPECT_EQ(errors,
                "rovikctl: the sensor board went away; waiting for it to come back\n"
                "rovikctl: the sensor board was gone at the end\n");
      // Equal and not merely close: no row may be printed, or an old reading repeated, while the
      // board is away.
      EXPECT_EQ(lines.size(), linesWhileThere) << "readings while the board was away";
    }
    // The rows from before and after the gap are checked as one list, so the time may not start
    // again from zero when the board returns.
    EXPECT_TRUE(RowsRiseInTime(lines, " ")) << FileText(out);
    std::system(("rm -rf " + std::string(directory)).c_str());
  }
}

// Each sandbox's board node is terminal 0 of a devpts instance of its own,
// with the same device number as every other instance's terminal 0: a
// program holding one sandbox's node holds no port of another's.
TEST(RovikctlSensors, ATerminalOfAnotherDevptsInstanceHoldsNoPortOfThisOne) {
  char directory[] = "/tmp/rovikctl-holders-XXXXXX";
  ASSERT_NE(mkdtemp(directory), nullptr);
  const std::string d = directory;
  // This shell opens its own node as descriptor 3 and keeps it open until the file "done" appears.
  std::future<SandboxRun> other = std::async(std::launch::async, [&] {
    return SensorBoardSim::RunAmongBoards(
        {Board(0, 0x0302)}, {"sh", "-c",
                             "exec 3<>/dev/hidraw0; touch " + d + "/held; while [ ! -e " + d +
                                 "/done ]; do sleep 0.05; done"});
  });
  ASSERT_TRUE(WaitForText(d + "/held", ""));
  const std::string refusal = "is open in another program";
  // Its own holder is named; the other sandbox's is not.
  const SandboxRun own = SensorBoardSim::RunAmongBoards(
      {Board(0, 0x0302)},
      {"sh", "-c",
       "exec 3<>/dev/hidraw0; " + std::string(ROVIKCTL) + " --port /dev/hidraw0 encoders"});
  // The same node name and number, but nobody in this sandbox has it open. Only the refusal is
  // looked for in these two runs; their exit statuses are not checked.
  const SandboxRun alone = SensorBoardSim::RunAmongBoards(
      {Board(0, 0x0302)},
      {ROVIKCTL, "--port", "/dev/hidraw0", "--reply-timeout", "50", "encoders"});
  // Creating the file ends the other shell's loop. It has to come after both runs, so that the
  // shell is not told to let go too early, and before get, which would otherwise wait without end.
  std::ofstream(d + "/done");
  EXPECT_EQ(other.get().exitStatus, 0);
  std::system(("rm -rf " + d).c_str());
  EXPECT_TRUE(Contains(own.errors, refusal)) << own.errors;
  EXPECT_FALSE(Contains(alone.errors, refusal)) << alone.errors;
}

}  // namespace
}  // namespace RovikctlTest
