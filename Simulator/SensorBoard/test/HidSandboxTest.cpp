// The simulated boards as a program sees them: real shell tools run inside
// the namespace and read the presented tree.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "SensorBoardSim/BoardArgument.h"
#include "SensorBoardSim/ControlClient.h"
#include "SensorBoardSim/HidSandbox.h"

namespace SensorBoardSim {
namespace {

// Boards made here number their reports unless a test changes that, so the first byte of `report`
// is the report's ID: {0x02} makes 2 appear in the descriptor.
SimulatedBoard Board(unsigned index, std::vector<std::uint8_t> report,
                     BoardFault fault = BoardFault::kNone) {
  SimulatedBoard board;
  board.index = index;
  board.vendorId = 0xDEEE;
  board.productId = 0x0302;
  board.report = std::move(report);
  board.fault = fault;
  return board;
}

SandboxRun Shell(const std::vector<SimulatedBoard>& boards, const std::string& script,
                 const SandboxOptions& options = {}) {
  return RunAmongBoards(boards, {"sh", "-c", script}, options);
}

std::string Listing(const SandboxRun& run) {
  std::string lines;
  for (const FileAccess& access : run.accesses) {
    lines += Describe(access) + "\n";
  }
  return lines;
}

// A directory that cannot be opened gives an empty list, so a host without the hidraw class still
// compares equal before and after a run. The names come unsorted and include `.` and `..`.
std::vector<std::string> HostEntries(const char* directory) {
  std::vector<std::string> names;
  if (DIR* listing = opendir(directory)) {
    while (const dirent* entry = readdir(listing)) {
      names.push_back(entry->d_name);
    }
    closedir(listing);
  }
  return names;
}

// `head -c 5` bounds the device read, because a board goes on sending and `od` alone would wait
// for an end. `od` prints 16 bytes a line, so the 23 descriptor bytes of board 3 take two lines,
// 16 and 7.
TEST(HidSandboxTest, PresentsTheClassEntriesAndDeviceNodes) {
  const SandboxRun run =
      Shell({Board(0, {0x01, 0x0A, 0x80, 0xFF, 0x00}), Board(3, {0x02})},
            "ls /sys/class/hidraw; cat /sys/class/hidraw/hidraw0/uevent "
            "/sys/class/hidraw/hidraw0/device/uevent; head -c 5 /dev/hidraw0 | od -An -tx1; "
            "od -An -tx1 /sys/class/hidraw/hidraw3/device/report_descriptor");
  ASSERT_EQ(run.exitStatus, 0) << run.errors;
  EXPECT_EQ(run.output,
            "hidraw0\nhidraw3\n"
            "MAJOR=241\nMINOR=0\nDEVNAME=hidraw0\n"
            "DRIVER=hid-generic\nHID_ID=0003:0000DEEE:00000302\nHID_NAME=Simulated board 0\n"
            " 01 0a 80 ff 00\n"
            " 06 00 ff 09 01 a1 01 85 02 09 01 15 00 26 ff 00\n"
            " 75 08 95 04 81 02 c0\n");
}

struct FaultCase {
  const char* name;
  SimulatedBoard board;
  const char* check;  // a shell test that holds inside the namespace
};

// Four data bytes with no ID in front: a reader gets exactly these four, and the descriptor must
// hold no 85 item, which would declare an ID.
SimulatedBoard Unnumbered() {
  SimulatedBoard board = Board(1, {0x0A, 0x80, 0xFF, 0x00});
  board.numberedReports = false;
  return board;
}

void PrintTo(const FaultCase& testCase, std::ostream* out) { *out << testCase.name; }

// CannotOpen puts a directory at the device's path, which cannot be opened for writing. Its `exec`
// sits in a subshell because a failed redirection there ends the shell before `!` can turn the
// result round. ReadFails is an empty regular file: it opens, but a read finds the end at once.
const FaultCase kFaultCases[] = {
    {"NoDeviceName", Board(1, {1, 2, 3, 4, 5}, BoardFault::kNoDeviceName),
     "! grep DEVNAME /sys/class/hidraw/hidraw1/uevent && test -c /dev/hidraw1"},
    {"CannotOpen", Board(1, {1, 2, 3, 4, 5}, BoardFault::kCannotOpen),
     "test -d /dev/hidraw1 && ! (exec 3<>/dev/hidraw1) 2>/dev/null"},
    {"NoAttributes", Board(1, {1, 2, 3, 4, 5}, BoardFault::kNoAttributes),
     "! grep HID_ID /sys/class/hidraw/hidraw1/device/uevent && test -c /dev/hidraw1"},
    {"ReadFails", Board(1, {1, 2, 3, 4, 5}, BoardFault::kReadFails),
     "test -f /dev/hidraw1 && ! test -s /dev/hidraw1"},
    {"Unnumbered", Unnumbered(),
     "test \"$(head -c 4 /dev/hidraw1 | od -An -tx1)\" = ' 0a 80 ff 00' && "
     "! od -An -tx1 /sys/class/hidraw/hidraw1/device/report_descriptor | grep -q ' 85'"},
};

class HidSandboxFaultTest : public testing::TestWithParam<FaultCase> {};

// The check's own exit status is the verdict: 0 means the fault looks as it should, so an expected
// failure is written with `!` in the table.
TEST_P(HidSandboxFaultTest, ShowsTheFault) {
  const SandboxRun run = Shell({GetParam().board}, GetParam().check);
  EXPECT_EQ(run.exitStatus, 0) << GetParam().check << "\n" << run.output << run.errors;
}

// The lambda's text ends each test's name, as in ShowsTheFault/NoDeviceName, so the table's names
// must be unique and free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(Faults, HidSandboxFaultTest, testing::ValuesIn(kFaultCases),
                         [](const testing::TestParamInfo<FaultCase>& paramInfo) {
                           return std::string(paramInfo.param.name);
                         });

// The two commands run one after the other, which fixes the order expected below. Reading the
// uevent file gives a read line, reading the device node just its opening and closing. The
// supervisor drains the watch once more after the command has ended, so late accesses are still
// reported.
TEST(HidSandboxTest, ReportsAccessesInOrder) {
  const SandboxRun run = Shell(
      {Board(0, {1, 2, 3, 4, 5}), Board(1, {6})},
      "cat /sys/class/hidraw/hidraw1/device/uevent >/dev/null; head -c 5 /dev/hidraw0 >/dev/null");
  ASSERT_EQ(run.exitStatus, 0) << run.errors;
  EXPECT_EQ(Listing(run),
            "opened /sys/class/hidraw/hidraw1/device/uevent\n"
            "read /sys/class/hidraw/hidraw1/device/uevent\n"
            "closed /sys/class/hidraw/hidraw1/device/uevent\n"
            "opened /dev/hidraw0\n"
            "closed /dev/hidraw0\n");
}

TEST(HidSandboxTest, ReportsListingTheClass) {
  const SandboxRun run = Shell({Board(0, {1})}, "ls /sys/class/hidraw >/dev/null");
  ASSERT_EQ(run.exitStatus, 0) << run.errors;
  ASSERT_FALSE(run.accesses.empty());
  EXPECT_EQ(Describe(run.accesses.front()), "opened /sys/class/hidraw");
}

// The script does write to /dev/null, so this also shows that other devices are not reported and
// that building the tree leaves no accesses behind.
TEST(HidSandboxTest, ReportsNothingWhenTheTreeIsLeftAlone) {
  const SandboxRun run = Shell({Board(0, {1, 2, 3, 4, 5})}, "echo untouched >/dev/null");
  EXPECT_EQ(run.exitStatus, 0) << run.errors;
  EXPECT_EQ(Listing(run), "");
}

TEST(HidSandboxTest, KeepsTheSystemDevicesAndLeavesTheHostAlone) {
  const std::vector<std::string> hostDev = HostEntries("/dev");
  const std::vector<std::string> hostHidraw = HostEntries("/sys/class/hidraw");
  const SandboxRun run = Shell({Board(7, {1, 2, 3, 4, 5})},
                               "echo discarded >/dev/null && head -c 4 /dev/urandom | wc -c && "
                               "test -e /dev/pts && test -c /dev/zero");
  EXPECT_EQ(run.exitStatus, 0) << run.errors;
  EXPECT_EQ(run.output, "4\n");
  EXPECT_EQ(HostEntries("/dev"), hostDev);
  EXPECT_EQ(HostEntries("/sys/class/hidraw"), hostHidraw);
}

TEST(HidSandboxTest, WithoutTheHidClassKeepsTheOtherClasses) {
  std::vector<std::string> expected;
  for (const std::string& name : HostEntries("/sys/class")) {
    if (name != "." && name != ".." && name != "hidraw") {
      expected.push_back(name);
    }
  }
  std::sort(expected.begin(), expected.end());
  SandboxOptions options;
  options.hidClassPresent = false;
  const SandboxRun run =
      Shell({Board(0, {1})}, "test ! -e /sys/class/hidraw && ls -1 /sys/class", options);
  ASSERT_EQ(run.exitStatus, 0) << run.errors;
  std::string expectedListing;
  for (const std::string& name : expected) {
    expectedListing += name + "\n";
  }
  EXPECT_EQ(run.output, expectedListing);
}

TEST(HidSandboxTest, HandsBackTheExitStatus) {
  EXPECT_EQ(Shell({}, "exit 7").exitStatus, 7);
  // `$$` is the shell itself, so it dies of SIGTERM, number 15, and ExitStatus turns that into 128
  // + 15 = 143.
  EXPECT_EQ(Shell({}, "kill -TERM $$").exitStatus, 128 + 15);
  // No shell here, so it is RunCommand whose execvp fails: it writes the message to the command's
  // error output and exits with 127.
  const SandboxRun missing = RunAmongBoards({}, {"no-such-command-here"});
  EXPECT_EQ(missing.exitStatus, 127);
  // Whose message it is, the system's reason, and what to look at.
  EXPECT_EQ(missing.errors,
            "hid-sim: cannot run no-such-command-here: No such file or directory; is it "
            "installed, and on PATH?\n");
}

TEST(HidSandboxTest, TheCommandInheritsNothingOfTheSupervisor) {
  // The supervisor is started afresh with its request in the environment and
  // in descriptors; neither may reach the command.
  const SandboxRun run = Shell({},
                               "echo ${HID_SANDBOX_SUPERVISOR-unset}; ls -l /proc/$$/fd | grep -c "
                               "'hid-sandbox-re' || true");
  // `grep -c` exits with 1 when it counts 0, the result wanted here, so `|| true` keeps that from
  // failing this check. `${NAME-unset}` prints `unset` for a missing variable but a blank line for
  // an empty one.
  ASSERT_EQ(run.exitStatus, 0) << run.errors;
  EXPECT_EQ(run.output, "unset\n0\n");
}

TEST(HidSimCommandTest, HelpAndVersionGoToStandardOutputAndUnknownOptionsAreNamed) {
  for (const char* flag : {"--help", "-h"}) {
    const SandboxRun help = RunAmongBoards({}, {HID_SIM, flag});
    EXPECT_EQ(help.exitStatus, 0) << flag;
    EXPECT_EQ(help.output.rfind("usage: hid-sim ", 0), 0u) << flag << ": " << help.output;
    EXPECT_NE(help.output.find("--version"), std::string::npos) << flag;
    EXPECT_EQ(help.errors, "") << flag;
  }
  const SandboxRun version = RunAmongBoards({}, {HID_SIM, "--version"});
  EXPECT_EQ(version.exitStatus, 0);
  EXPECT_EQ(version.output, "hid-sim " ROVIKDRIVE_VERSION "\n");
  EXPECT_EQ(version.errors, "");
  const SandboxRun unknown = RunAmongBoards({}, {HID_SIM, "--bogus", "--", "true"});
  EXPECT_EQ(unknown.exitStatus, 2);
  EXPECT_EQ(unknown.output, "");
  EXPECT_EQ(unknown.errors.rfind("hid-sim: unknown option '--bogus'\nusage: hid-sim ", 0), 0u)
      << unknown.errors;
  for (const char* interval : {"0", "20ms", ""}) {
    const SandboxRun bad =
        RunAmongBoards({}, {HID_SIM, "--report-interval", interval, "--", "true"});
    EXPECT_EQ(bad.exitStatus, 2) << interval;
    EXPECT_EQ(bad.errors, std::string("hid-sim: bad report interval \"") + interval +
                              "\"; give milliseconds from 1 to 3600000\n");
  }
}

// A fresh directory of our own for files the test and the command share.
std::string TemporaryDirectory() {
  char pattern[] = "/tmp/hid-sandbox-test-XXXXXX";
  const char* made = mkdtemp(pattern);
  if (made == nullptr) {
    ADD_FAILURE() << "mkdtemp: " << std::strerror(errno);
    return "/tmp";
  }
  chmod(made, 0777);
  return made;
}

// Polls every 20 ms and gives up after 30 seconds, so a step the command never reaches comes back
// as false and does not block the caller for good.
bool WaitForFile(const std::string& path) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (access(path.c_str(), F_OK) != 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

TEST(HidSandboxTest, AReadWaitsForTheNextReport) {
  SandboxOptions options;
  options.reportIntervalMs = 100;
  const auto start = std::chrono::steady_clock::now();
  const SandboxRun run = Shell({Board(0, {1, 2, 3, 4, 5})},
                               "exec 3<>/dev/hidraw0; for i in 1 2 3 4 5 6; do "
                               "head -c 5 <&3 | od -An -tx1; done",
                               options);
  // Starting the sandbox counts too, which can only lengthen the time, so just a lower bound is
  // checked. Six reports span five intervals, 5 x 100 = 500 ms; the bound of 400 leaves one
  // interval of slack.
  const auto elapsed = std::chrono::steady_clock::now() - start;
  ASSERT_EQ(run.exitStatus, 0) << run.errors;
  std::string sixReports;
  for (int i = 0; i < 6; ++i) {
    sixReports += " 01 02 03 04 05\n";
  }
  EXPECT_EQ(run.output, sixReports);
  // One report waits at most; the other five come one interval apart.
  EXPECT_GE(elapsed, std::chrono::milliseconds(400));
}

TEST(HidSandboxTest, ASilentBoardOpensButSendsNothing) {
  // `timeout` exits with 124 when it has to stop `head`, which tells a read still waiting from one
  // that met an end of file, where `head` would give 0. `echo` puts that status in the output and
  // lets the script itself end with 0.
  const SandboxRun run = Shell({Board(0, {1, 2, 3, 4, 5}, BoardFault::kSilent)},
                               "exec 3<>/dev/hidraw0 && timeout 1 head -c 5 <&3; echo $?");
  ASSERT_EQ(run.exitStatus, 0) << run.errors;
  EXPECT_EQ(run.output, "124\n");
}

// The script opens descriptor 3 and reads one report, then waits in `step held` while the test
// removes board 0 beneath it; its next read there must end with 0 bytes. It waits again in `step
// removed` until the board is back, then opens the node anew.
TEST(HidSandboxTest, ABoardRemovedHangsUpItsReadersAndComesBackWhenAdded) {
  const std::string directory = TemporaryDirectory();
  SandboxOptions options;
  options.controlSocket = directory + "/control";
  // Steps the test and the command take in turn, each marked by a file.
  const std::string script =
      "d=" + directory +
      "; step() { touch $d/$1; while [ ! -e $d/go-$1 ]; do sleep 0.02; done; }\n"
      "exec 3<>/dev/hidraw0 && head -c 5 <&3 | od -An -tx1 && step held\n"
      "echo \"after removal: $(head -c 5 <&3 | wc -c) bytes\"; exec 3<&-\n"
      "test -e /dev/hidraw0 || test -e /sys/class/hidraw/hidraw0 || echo gone\n"
      "test -e /dev/hidraw1 && echo other still there\n"
      "step removed\n"
      "head -c 5 /dev/hidraw0 | od -An -tx1\n";
  // Shell returns only when the command has ended, so it runs on another thread while this one
  // sends the control commands. The lambda refers to `script` and `options`, which must outlive
  // the run.
  std::future<SandboxRun> run = std::async(std::launch::async, [&] {
    return Shell({Board(0, {1, 2, 3, 4, 5}), Board(1, {6, 7, 8, 9, 10})}, script, options);
  });
  ASSERT_TRUE(WaitForFile(directory + "/held"));
  EXPECT_EQ(SendControl(options.controlSocket, "add 0"), "error board 0 is present already");
  EXPECT_EQ(SendControl(options.controlSocket, "remove 0"), "ok");
  EXPECT_EQ(SendControl(options.controlSocket, "remove 0"), "error no board 0 is present");
  EXPECT_EQ(SendControl(options.controlSocket, "unplug 0"),
            "error unknown command \"unplug 0\"; the commands are remove INDEX and add INDEX");
  std::ofstream(directory + "/go-held");
  ASSERT_TRUE(WaitForFile(directory + "/removed"));
  // Has to be answered before go-removed appears, since the script opens /dev/hidraw0 once it sees
  // that file.
  EXPECT_EQ(SendControl(options.controlSocket, "add 0"), "ok");
  std::ofstream(directory + "/go-removed");
  const SandboxRun done = run.get();
  ASSERT_EQ(done.exitStatus, 0) << done.errors;
  EXPECT_EQ(done.output,
            " 01 02 03 04 05\nafter removal: 0 bytes\ngone\nother still there\n"
            " 01 02 03 04 05\n");
  // The supervisor destroys its control channel before it writes its report, so the file must be
  // gone once `run.get()` has returned.
  EXPECT_NE(access(options.controlSocket.c_str(), F_OK), 0) << "the socket's file stays behind";
  std::system(("rm -rf " + directory).c_str());
}

TEST(HidSandboxTest, TwoBoardsAtOneIndexAreRefused) {
  EXPECT_THROW(Shell({Board(2, {1}), Board(2, {2})}, "true"), std::runtime_error);
}

TEST(BoardArgumentTest, ParsesTheFieldsAndOptions) {
  SimulatedBoard board;
  std::string error;
  // The index is decimal, vendor and product are hexadecimal in either case, and two digits make
  // each report byte.
  ASSERT_TRUE(ParseBoardArgument("12:deee:302:0A80FF00:unnumbered", board, error)) << error;
  EXPECT_EQ(board.index, 12u);
  EXPECT_EQ(board.vendorId, 0xDEEE);
  EXPECT_EQ(board.productId, 0x0302);
  EXPECT_EQ(board.report, (std::vector<std::uint8_t>{0x0A, 0x80, 0xFF, 0x00}));
  EXPECT_FALSE(board.numberedReports);
  EXPECT_EQ(board.fault, BoardFault::kNone);

  ASSERT_TRUE(ParseBoardArgument("0:1:2:05:silent", board, error)) << error;
  EXPECT_EQ(board.fault, BoardFault::kSilent);

  // An empty report field is accepted. `board` is reused from the calls above, the first of which
  // cleared numberedReports, so finding it true below shows that parsing does not keep old values.
  ASSERT_TRUE(ParseBoardArgument("0:1:2::read-fails", board, error)) << error;
  EXPECT_TRUE(board.report.empty());
  EXPECT_TRUE(board.numberedReports);
  EXPECT_EQ(board.fault, BoardFault::kReadFails);
}

TEST(BoardArgumentTest, RefusesMalformedDescriptions) {
  // In turn: no report field, an index that is not a number, a vendor of five digits where 16 bits
  // hold four, half a byte, digits that are not hexadecimal, and an unknown option.
  for (const char* text : {"0:DEEE:0302", "x:DEEE:0302:00", "0:1DEEE:0302:00", "0:DEEE:0302:0",
                           "0:DEEE:0302:zz", "0:DEEE:0302:00:sideways"}) {
    SimulatedBoard board;
    std::string error;
    EXPECT_FALSE(ParseBoardArgument(text, board, error)) << text;
    EXPECT_FALSE(error.empty()) << text;
  }
}

}  // namespace
}  // namespace SensorBoardSim
