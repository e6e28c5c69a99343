// The built plug-in in real Octave, among simulated sensor boards.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "SensorBoardSim/HidSandbox.h"

namespace {

using SensorBoardSim::BoardFault;
using SensorBoardSim::FileAccess;
using SensorBoardSim::SandboxOptions;
using SensorBoardSim::SandboxRun;
using SensorBoardSim::SimulatedBoard;

// Each test here starts Octave through RunOctave among simulated HID boards, then checks what the
// process printed, how it ended and which files it accessed. The search tests run kReadoutScript,
// whose marked output ParseReadout turns into a Readout. The access log goes through
// DevicesOpened, MostDevicesOpenAtOnce and Touches, so a case fixes the order and extent of the
// search as well as its result. The remaining tests call the plug-in with a wrong number of
// outputs and expect one error and an empty access log.
constexpr std::uint16_t kBoardVendorId = 0xDEEE;
constexpr std::uint16_t kBoardProductId = 0x0302;

// The leading 0x01 is the report's number; the next three bytes are the readings, and the last
// byte never reaches the result. 0x80 and 0xFF must come back as 128 and 255, where signed bytes
// would give -128 and -1.
const std::vector<std::uint8_t> kReport = {0x01, 0x0A, 0x80, 0xFF, 0x00};
const std::vector<double> kReportValues = {10.0, 128.0, 255.0};
const std::vector<std::uint8_t> kOtherReport = {0x01, 0x01, 0x02, 0x03, 0x00};
const std::vector<double> kOtherReportValues = {1.0, 2.0, 3.0};
// Expected wherever the search ends without a complete report: the call still succeeds and returns
// three zeros.
const std::vector<double> kAsCreated = {0.0, 0.0, 0.0};

SimulatedBoard Board(unsigned index, std::vector<std::uint8_t> report,
                     BoardFault fault = BoardFault::kNone) {
  SimulatedBoard board;
  board.index = index;
  board.vendorId = kBoardVendorId;
  board.productId = kBoardProductId;
  board.report = std::move(report);
  board.fault = fault;
  return board;
}

// The caller passes the report without its leading number, so {0x0A, 0x80, 0xFF, 0x00} must read
// the same as kReport does from a numbered board.
SimulatedBoard Unnumbered(unsigned index, std::vector<std::uint8_t> report) {
  SimulatedBoard board = Board(index, std::move(report));
  board.numberedReports = false;
  return board;
}

// It carries kReport on purpose: a search that took this device for the board would return 10,
// 128, 255 instead of the expected values, and the case would fail.
SimulatedBoard OtherDevice(unsigned index, std::uint16_t vendorId, std::uint16_t productId) {
  SimulatedBoard device = Board(index, kReport);
  device.vendorId = vendorId;
  device.productId = productId;
  return device;
}

// The plug-in's directory is put on Octave's path ahead of the script, so scripts can call
// ProxSense by name.
SandboxRun RunOctave(const std::vector<SimulatedBoard>& boards, const std::string& script,
                     const SandboxOptions& options = {}) {
  std::vector<std::string> command;
  if (std::string(OCTAVE_PRELOAD).size() > 0) {
    // A sanitized plug-in needs its runtime loaded first; Octave's own leaks are not ours.
    command = {"env", "LD_PRELOAD=" OCTAVE_PRELOAD, "ASAN_OPTIONS=detect_leaks=0:abort_on_error=1"};
  }
  const std::string program = "addpath('" PROXSENSE_MEX_DIRECTORY "');\n" + script;
  command.insert(command.end(), {OCTAVE_CLI, "--no-window-system", "--norc", "--quiet",
                                 "--no-history", "--eval", program});
  return SensorBoardSim::RunAmongBoards(boards, command, options);
}

// Calls the plug-in once, then reports what it printed, the result's shape and
// values, and every descriptor of the HID tree the process still holds.
constexpr char kReadoutScript[] = R"(
printf('<<');
v = ProxSense();
printf('>>\n');
printf('shape %dx%d %s real=%d\n', rows(v), columns(v), class(v), isreal(v));
printf('values'); printf(' %.17g', v); printf('\n');
fds = readdir('/proc/self/fd');
for i = 1:numel(fds)
  [target, err] = readlink(['/proc/self/fd/' fds{i}]);
  if err == 0 && (strncmp(target, '/dev/hidraw', 11) || strncmp(target, '/sys/class/hidraw', 17))
    printf('held %s\n', target);
  end
end
)";

struct Readout {
  std::string printed;  // by the plug-in, between the markers
  std::string shape;
  std::vector<double> values;
  std::vector<std::string> held;
};

// Splits the output at the markers: for "<<text>>\n" the printed part is "text", and parsing of
// the report lines resumes three characters after the start of ">>\n". Missing or reversed markers
// record a test failure and give an empty Readout, so the caller's later checks fail too instead
// of reading past the end.
Readout ParseReadout(const std::string& output) {
  Readout readout;
  const std::size_t start = output.find("<<");
  const std::size_t end = output.find(">>\n");
  if (start == std::string::npos || end == std::string::npos || end < start) {
    ADD_FAILURE() << "no markers in Octave's output:\n" << output;
    return readout;
  }
  readout.printed = output.substr(start + 2, end - start - 2);
  std::istringstream lines(output.substr(end + 3));
  std::string line;
  while (std::getline(lines, line)) {
    if (line.rfind("shape ", 0) == 0) {
      readout.shape = line.substr(6);
    } else if (line.rfind("values", 0) == 0) {
      // "values" is six characters long, so the rest starts with a space, which the stream skips.
      // Reading stops at the first token that is no number, and the vector comparison then shows
      // the missing values.
      std::istringstream numbers(line.substr(6));
      for (double value = 0; numbers >> value;) {
        readout.values.push_back(value);
      }
    } else if (line.rfind("held ", 0) == 0) {
      readout.held.push_back(line.substr(5));
    }
  }
  return readout;
}

std::string Listing(const std::vector<FileAccess>& accesses) {
  std::string lines;
  for (const FileAccess& access : accesses) {
    lines += "  " + SensorBoardSim::Describe(access) + "\n";
  }
  return lines;
}

// Searching backwards from position 0 can match only at the start, which makes this a prefix test.
bool IsDeviceNode(const std::string& path) { return path.rfind("/dev/hidraw", 0) == 0; }

// Keeps order and repeats, so a node opened twice is listed twice and fails the comparison. Only
// kOpened entries count: a device that refuses to open is expected to be absent, as in
// UnopenableDeviceSkipped.
std::vector<std::string> DevicesOpened(const std::vector<FileAccess>& accesses) {
  std::vector<std::string> opened;
  for (const FileAccess& access : accesses) {
    if (access.kind == FileAccess::Kind::kOpened && IsDeviceNode(access.path)) {
      opened.push_back(access.path);
    }
  }
  return opened;
}

// Matches the interface's sysfs entry, its device node and whatever lies below either, for every
// kind of access. Requiring equality or a following slash keeps index 2 from matching
// /dev/hidraw20.
bool Touches(const FileAccess& access, unsigned index) {
  const std::string name = "hidraw" + std::to_string(index);
  for (const std::string& base : {"/sys/class/hidraw/" + name, "/dev/" + name}) {
    if (access.path == base || access.path.rfind(base + "/", 0) == 0) {
      return true;
    }
  }
  return false;
}

// Replays the log in order with a running count: open, close, open gives 1, while open, open gives
// 2. Other files are passed over, so a sysfs file held open beside a device does not raise the
// count.
int MostDevicesOpenAtOnce(const std::vector<FileAccess>& accesses) {
  int open = 0;
  int most = 0;
  for (const FileAccess& access : accesses) {
    if (!IsDeviceNode(access.path)) {
      continue;
    }
    if (access.kind == FileAccess::Kind::kOpened) {
      most = std::max(most, ++open);
    } else if (access.kind == FileAccess::Kind::kClosed) {
      --open;
    }
  }
  return most;
}

struct SearchCase {
  const char* name;
  std::vector<SimulatedBoard> boards;
  bool hidClassPresent;
  std::vector<double> values;
  const char* printed;
  std::vector<std::string> devicesOpened;  // in order
  std::vector<unsigned> untouched;         // interfaces whose files nobody may open
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the type's own namespace;
// without it a failure would show the case as raw bytes.
void PrintTo(const SearchCase& testCase, std::ostream* out) { *out << testCase.name; }

// The cases pin down the limits of the search: index 19 is still looked at, 20 is not. A device
// that cannot be opened is skipped, but missing attributes, a missing device name or a failed read
// ends the search, even with a working board at the next index. The table copies kReport and the
// other vectors during start-up, so those must stay defined above it in this source.
const SearchCase kSearchCases[] = {
    {"NumberedReport", {Board(0, kReport)}, true, kReportValues, "", {"/dev/hidraw0"}, {}},
    {"UnnumberedReport",
     {Unnumbered(0, {0x0A, 0x80, 0xFF, 0x00})},
     true,
     kReportValues,
     "",
     {"/dev/hidraw0"},
     {}},
    {"NoBoard", {}, true, kAsCreated, "", {}, {}},
    {"OnlyOtherDevices",
     {OtherDevice(0, kBoardVendorId, 0x0303), OtherDevice(1, 0xDEEF, kBoardProductId)},
     true,
     kAsCreated,
     "",
     {"/dev/hidraw0", "/dev/hidraw1"},
     {}},
    {"BoardAtIndex20NotFound", {Board(20, kReport)}, true, kAsCreated, "", {}, {20}},
    {"BoardAtIndex19Found",
     {OtherDevice(0, 0x1234, 0x5678), Board(19, kReport), Board(20, kOtherReport)},
     true,
     kReportValues,
     "",
     {"/dev/hidraw0", "/dev/hidraw19"},
     {20}},
    {"UnopenableDeviceSkipped",
     {Board(0, kReport, BoardFault::kCannotOpen), Board(1, kOtherReport)},
     true,
     kOtherReportValues,
     "",
     {"/dev/hidraw1"},
     {}},
    {"UnreadableAttributesEndTheSearch",
     {Board(0, kReport, BoardFault::kNoAttributes), Board(1, kOtherReport)},
     true,
     kAsCreated,
     "",
     {"/dev/hidraw0"},
     {1}},
    {"UnknownDevicePathEndsTheSearch",
     {Board(0, kReport, BoardFault::kNoDeviceName), Board(1, kOtherReport)},
     true,
     kAsCreated,
     "",
     {},
     {1}},
    {"FailedReadLeavesTheValuesAsCreated",
     {Board(0, kReport, BoardFault::kReadFails), Board(1, kOtherReport)},
     true,
     kAsCreated,
     "",
     {"/dev/hidraw0"},
     {1}},
    {"ShortReportLeavesTheValuesAsCreated",
     {Board(0, {0x01, 0x0A, 0x80})},
     true,
     kAsCreated,
     "",
     {"/dev/hidraw0"},
     {}},
    {"LongerReportReadAsFiveBytes",
     {Board(0, {0x01, 0x0A, 0x80, 0xFF, 0x00, 0x11, 0x22, 0x33})},
     true,
     kReportValues,
     "",
     {"/dev/hidraw0"},
     {}},
    {"OnlyTheFirstBoardIsRead",
     {Board(2, kReport), Board(5, kOtherReport)},
     true,
     kReportValues,
     "",
     {"/dev/hidraw2"},
     {5}},
    {"NoHidClass", {Board(0, kReport)}, false, kAsCreated, "Could not attach to PnP node", {}, {}},
};

class ProxSenseTest : public testing::TestWithParam<SearchCase> {};

TEST_P(ProxSenseTest, ReadsTheBoard) {
  const SearchCase& testCase = GetParam();
  SandboxOptions options;
  options.hidClassPresent = testCase.hidClassPresent;

  const SandboxRun run = RunOctave(testCase.boards, kReadoutScript, options);

  // Fatal, because output from a failed Octave would only add misleading failures in the checks
  // below.
  ASSERT_EQ(run.exitStatus, 0) << run.output << run.errors;
  EXPECT_EQ(run.errors, "");
  const Readout readout = ParseReadout(run.output);
  EXPECT_EQ(readout.printed, testCase.printed);
  EXPECT_EQ(readout.shape, "3x1 double real=1");
  // Exact comparison is sound here: whole numbers from 0 to 255 are exact in a double.
  EXPECT_EQ(readout.values, testCase.values);
  // The streamed message is evaluated only when the check fails, so front() is never called on an
  // empty vector.
  EXPECT_TRUE(readout.held.empty()) << "still open after the call: " << readout.held.front();
  const std::string accesses = Listing(run.accesses);
  EXPECT_EQ(DevicesOpened(run.accesses), testCase.devicesOpened) << accesses;
  // A passed-over device has to be closed before the next one is opened, not merely by the end of
  // the call.
  EXPECT_LE(MostDevicesOpenAtOnce(run.accesses), 1) << accesses;
  for (const unsigned index : testCase.untouched) {
    for (const FileAccess& access : run.accesses) {
      EXPECT_FALSE(Touches(access, index)) << SensorBoardSim::Describe(access);
    }
  }
}

// The case names become part of the test names, so they must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Search, ProxSenseTest, testing::ValuesIn(kSearchCases),
                         [](const testing::TestParamInfo<SearchCase>& paramInfo) {
                           return std::string(paramInfo.param.name);
                         });

struct OutputCountCase {
  const char* name;
  const char* statement;
};

void PrintTo(const OutputCountCase& testCase, std::ostream* out) { *out << testCase.name; }

const OutputCountCase kOutputCountCases[] = {
    {"TwoOutputs", "[a, b] = ProxSense();"},
    {"NoOutput", "ProxSense();"},
    {"NoOutputShowingAns", "ProxSense()"},
};

class ProxSenseOutputCountTest : public testing::TestWithParam<OutputCountCase> {};

// A readable board is present, so the empty access log shows that the output count is checked
// before the search starts, not that there was nothing to find.
TEST_P(ProxSenseOutputCountTest, RaisesTheErrorAndTouchesNoDevice) {
  const SandboxRun run = RunOctave({Board(0, kReport)}, GetParam().statement);

  // An uncaught error ends an --eval run with a nonzero status.
  EXPECT_NE(run.exitStatus, 0);
  // Octave names the function before the message and drops its line end.
  EXPECT_EQ(run.errors, "error: ProxSense: NEED 1 LHS parameter: sensorvalues\n");
  EXPECT_EQ(run.output, "");
  EXPECT_TRUE(run.accesses.empty()) << Listing(run.accesses);
}

INSTANTIATE_TEST_SUITE_P(OutputCount, ProxSenseOutputCountTest,
                         testing::ValuesIn(kOutputCountCases),
                         [](const testing::TestParamInfo<OutputCountCase>& paramInfo) {
                           return std::string(paramInfo.param.name);
                         });

// The catch block handles the error, so Octave exits with 0 and the message goes to standard
// output. The brackets would expose a line end or space left at the end of the message.
TEST(ProxSenseErrorTest, CarriesTheMessageToACatchBlock) {
  const SandboxRun run =
      RunOctave({Board(0, kReport)},
                "try\n  [a, b] = ProxSense();\ncatch err\n  printf('[%s]\\n', err.message);\nend");

  EXPECT_EQ(run.exitStatus, 0) << run.errors;
  EXPECT_EQ(run.output, "[ProxSense: NEED 1 LHS parameter: sensorvalues]\n");
  EXPECT_TRUE(run.accesses.empty()) << Listing(run.accesses);
}

}  // namespace
