// The board search's order, limits, stops and closing, over a fake HID list
// that logs every device call.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "ProxSense/BoardSearch.h"
#include "ProxSense/HidEnumerator.h"

namespace ProxSense {
namespace {

// Start values that no report yields, so an untouched output is visible.
constexpr double kUntouched[3] = {-1.0, -2.0, -3.0};

// One entry in the fake device table. The defaults describe a board that answers at each step: it
// is found, opens, has the board's numbers and delivers a report. A test case therefore changes
// just the field for the step it wants to fail.
struct FakeInterface {
  // Returned as it stands by FindInterface, so a listed entry can still claim an unknown path.
  // kAbsent needs no entry, since an index missing from the table gives it.
  InterfaceLookup lookup = InterfaceLookup::kFound;
  std::size_t pathLength = 0;  // 0: a short path
  bool opens = true;
  bool attributesReadable = true;
  HidAttributes attributes{kBoardVendorId, kBoardProductId};
  bool reportArrives = true;
  // All zeros unless a case sets it, which would read as 0, 0, 0 and so differ from the untouched
  // values -1, -2, -3.
  InputReport report{};
};

FakeInterface Board(InputReport report) {
  FakeInterface board;
  board.report = report;
  return board;
}

// Keeps the other defaults, so such a device would open and deliver a report if asked. Only its
// numbers can make the search pass it over.
FakeInterface OtherDevice(std::uint16_t vendorId, std::uint16_t productId) {
  FakeInterface device;
  device.attributes = {vendorId, productId};
  return device;
}

// Stands in for the platform's enumerator and turns each open, read, identify, close and release
// into a text entry. Lists and devices it hands out hold a reference back to it and write into the
// same log, so one string shows the order across all of them. The fake must outlive both.
class FakeHid : public HidEnumerator {
 public:
  // `apart`: the numbers are known without opening the device, as sysfs has them.
  FakeHid(std::map<unsigned, FakeInterface> table, bool canList = true, bool apart = false)
      : interfaces(std::move(table)), listable(canList), identifiesApart(apart) {}

  std::unique_ptr<HidInterfaceList> ListPresentInterfaces() override {
    if (!listable) {
      // No List is created here, so none is destroyed and the log stays without "release".
      return nullptr;
    }
    return std::make_unique<List>(*this);
  }

  // Calls in order, e.g. "open 3, attributes 3, close 3, release".
  std::string Log() const {
    std::string joined;
    for (const std::string& entry : calls) {
      joined += (joined.empty() ? "" : ", ") + entry;
    }
    return joined;
  }
  std::vector<unsigned> IndicesAsked() const { return indicesAsked; }
  int OpenDevices() const { return openDevices; }
  bool ListHeld() const { return listHeld; }

 private:
  // An open handle whose lifetime is the object's own: the constructor counts it and the
  // destructor logs the close. Ownership through unique_ptr thus makes a leaked or late-closed
  // device visible in the log and in OpenDevices.
  class Device : public HidDevice {
   public:
    Device(FakeHid& owner, unsigned deviceIndex) : hid(owner), index(deviceIndex) {
      ++hid.openDevices;
    }
    ~Device() override {
      --hid.openDevices;
      // Passing true keeps the entry plain, "close 3" without " failed".
      hid.Note("close", index, true);
    }
    bool ReadAttributes(HidAttributes& attributes) override {
      const FakeInterface& fake = hid.interfaces.at(index);
      return Answer("attributes", fake.attributesReadable, fake.attributes, attributes);
    }
    bool ReadInputReport(InputReport& report) override {
      const FakeInterface& fake = hid.interfaces.at(index);
      return Answer("read", fake.reportArrives, fake.report, report);
    }

   private:
    // Logs the call; the caller's output is touched only when the read succeeds.
    template <typename T>
    bool Answer(const char* call, bool succeeds, const T& value, T& output) {
      // Logged before the outcome is known to the caller, so a failed call leaves an entry too,
      // e.g. "read 0 failed".
      hid.Note(call, index, succeeds);
      if (succeeds) {
        output = value;
      }
      return succeeds;
    }

    FakeHid& hid;
    unsigned index;
  };

  // Marks the fake as held from construction to destruction. The flag is a single bool, so it is
  // meaningful for one list at a time.
  class List : public HidInterfaceList {
   public:
    explicit List(FakeHid& owner) : hid(owner) { hid.listHeld = true; }
    ~List() override {
      hid.listHeld = false;
      hid.calls.push_back("release");
    }
    InterfaceLookup FindInterface(unsigned index, std::string& devicePath) override {
      // Recorded before the lookup so that absent indices count as well; the tests compare this
      // with the full run from 0.
      hid.indicesAsked.push_back(index);
      const auto found = hid.interfaces.find(index);
      if (found == hid.interfaces.end()) {
        return InterfaceLookup::kAbsent;
      }
      // The index is written into the path so that OpenDevice and IdentifyDevice can recover it
      // from the path alone.
      const std::string prefix = "device-" + std::to_string(index) + "-";
      // Pads with 'x' up to exactly pathLength characters. For index 0 the prefix "device-0-" has
      // 9, so a pathLength of 50 adds 41. A length of 9 or less adds nothing; the comparison also
      // keeps the unsigned subtraction from wrapping.
      devicePath = prefix + std::string(found->second.pathLength > prefix.size()
                                            ? found->second.pathLength - prefix.size()
                                            : 0,
                                        'x');
      // The path has been filled in even when this is kPathUnknown, so a search that ignored the
      // result would go on to open it and show up in the log.
      return found->second.lookup;
    }
    std::unique_ptr<HidDevice> OpenDevice(const std::string& devicePath) override {
      // Skips the 7 characters of "device-"; stoul then stops at the next dash, so "device-19-xxx"
      // gives 19.
      const unsigned index = static_cast<unsigned>(std::stoul(devicePath.substr(7)));
      const bool opens = hid.interfaces.at(index).opens;
      // A failed open is logged but creates no Device, hence no matching "close" follows it.
      hid.Note("open", index, opens);
      return opens ? std::make_unique<Device>(hid, index) : nullptr;
    }
    bool IdentifyDevice(const std::string& devicePath, HidAttributes& attributes) override {
      if (!hid.identifiesApart) {
        // The inherited way goes through the device itself: the case "known when open" expects
        // "open 3, attributes 3, close 3" from it.
        return HidInterfaceList::IdentifyDevice(devicePath, attributes);
      }
      const unsigned index = static_cast<unsigned>(std::stoul(devicePath.substr(7)));
      const FakeInterface& fake = hid.interfaces.at(index);
      hid.Note("identify", index, fake.attributesReadable);
      if (fake.attributesReadable) {
        attributes = fake.attributes;
      }
      return fake.attributesReadable;
    }

   private:
    FakeHid& hid;
  };

  void Note(const char* call, unsigned index, bool succeeded) {
    // Success adds nothing, failure adds " failed". The expected logs are compared as whole
    // strings, so changing this format means changing them too.
    calls.push_back(std::string(call) + " " + std::to_string(index) + (succeeded ? "" : " failed"));
  }

  std::map<unsigned, FakeInterface> interfaces;
  bool listable;
  bool identifiesApart;
  std::vector<std::string> calls;
  std::vector<unsigned> indicesAsked;
  int openDevices = 0;
  bool listHeld = false;
};

class RecordingPrinter : public MessagePrinter {
 public:
  // The text is copied into a string, so the caller's pointer need not stay valid.
  void Print(const char* message) override { messages.push_back(message); }
  std::vector<std::string> messages;
};

// One search and what it must leave behind: the outcome, the three values, the complete call log
// and the last index asked for.
struct SearchCase {
  const char* name;
  std::map<unsigned, FakeInterface> interfaces;
  SearchOutcome outcome;
  std::vector<double> values;
  const char* log;
  // Inclusive. It is 19 when nothing stops the search, because indices 0 to 19 are examined and
  // gaps are asked for too.
  unsigned lastIndexAsked;
};

// Bytes 1 to 3 carry the readings: 0x0A, 0x80 and 0xFF become 10, 128 and 255. Byte 0 is the
// report number.
const InputReport kReport = {0x01, 0x0A, 0x80, 0xFF, 0x00};
// Would read as 1, 2, 3, so taking the wrong board's report cannot pass for kReportValues.
const InputReport kOtherReport = {0x07, 0x01, 0x02, 0x03, 0x04};
const std::vector<double> kReportValues = {10.0, 128.0, 255.0};
const std::vector<double> kUntouchedValues(std::begin(kUntouched), std::end(kUntouched));

// The board with one of its fake's fields changed, e.g. BoardWith(&FakeInterface::opens, false).
template <typename Field, typename Value>
FakeInterface BoardWith(Field FakeInterface::*field, Value value) {
  // Field and Value are deduced separately, so a value of another type that converts to the
  // field's type is accepted.
  FakeInterface board = Board(kReport);
  board.*field = value;
  return board;
}

// GoogleTest finds this by argument-dependent lookup, so it must stay in SearchCase's namespace.
// Without it a failure would print the struct as raw bytes.
void PrintTo(const SearchCase& testCase, std::ostream* out) { *out << testCase.name; }

// Must stay below the reports and value vectors it copies, since dynamic initialization within a
// file follows the order of definition.
const SearchCase kSearchCases[] = {
    {"BoardAtFirstIndex",
     {{0, Board(kReport)}},
     SearchOutcome::kBoardRead,
     kReportValues,
     "open 0, attributes 0, read 0, close 0, release",
     0},
    {"BoardAtLastIndexExamined",
     {{19, Board(kReport)}},
     SearchOutcome::kBoardRead,
     kReportValues,
     "open 19, attributes 19, read 19, close 19, release",
     19},
    {"BoardBeyondTheLimitNotFound",
     {{20, Board(kReport)}, {21, Board(kReport)}},
     SearchOutcome::kBoardNotFound,
     kUntouchedValues,
     "release",
     19},
    {"NoInterfaces", {}, SearchOutcome::kBoardNotFound, kUntouchedValues, "release", 19},
    {"OtherDevicesClosedBeforeTheNextOpens",
     {{1, OtherDevice(0xDEEF, kBoardProductId)},
      {3, OtherDevice(kBoardVendorId, 0x0303)},
      {4, Board(kReport)}},
     SearchOutcome::kBoardRead,
     kReportValues,
     "open 1, attributes 1, close 1, open 3, attributes 3, close 3, "
     "open 4, attributes 4, read 4, close 4, release",
     4},
    {"OnlyOtherDevices",
     {{0, OtherDevice(0x0302, 0xDEEE)}},
     SearchOutcome::kBoardNotFound,
     kUntouchedValues,
     "open 0, attributes 0, close 0, release",
     19},
    {"UnopenableDeviceSkipped",
     {{0, BoardWith(&FakeInterface::opens, false)}, {1, Board(kReport)}},
     SearchOutcome::kBoardRead,
     kReportValues,
     "open 0 failed, open 1, attributes 1, read 1, close 1, release",
     1},
    {"UnknownPathEndsTheSearch",
     {{0, BoardWith(&FakeInterface::lookup, InterfaceLookup::kPathUnknown)}, {1, Board(kReport)}},
     SearchOutcome::kBoardNotFound,
     kUntouchedValues,
     "release",
     0},
    {"PathLongerThanTheDetailRecordEndsTheSearch",
     {{0, BoardWith(&FakeInterface::pathLength, kMaxDevicePathLength + 1)}, {1, Board(kReport)}},
     SearchOutcome::kBoardNotFound,
     kUntouchedValues,
     "release",
     0},
    {"LongestPathThatFitsIsUsed",
     {{0, BoardWith(&FakeInterface::pathLength, kMaxDevicePathLength)}},
     SearchOutcome::kBoardRead,
     kReportValues,
     "open 0, attributes 0, read 0, close 0, release",
     0},
    {"UnreadableAttributesCloseAndEndTheSearch",
     {{0, BoardWith(&FakeInterface::attributesReadable, false)}, {1, Board(kReport)}},
     SearchOutcome::kBoardNotFound,
     kUntouchedValues,
     "open 0, attributes 0 failed, close 0, release",
     0},
    {"OnlyTheFirstBoardIsRead",
     {{2, Board(kReport)}, {3, Board(kOtherReport)}},
     SearchOutcome::kBoardRead,
     kReportValues,
     "open 2, attributes 2, read 2, close 2, release",
     2},
    {"FailedReadLeavesTheValues",
     {{0, BoardWith(&FakeInterface::reportArrives, false)}, {1, Board(kOtherReport)}},
     SearchOutcome::kReportNotRead,
     kUntouchedValues,
     "open 0, attributes 0, read 0 failed, close 0, release",
     0},
};

class BoardSearchTest : public testing::TestWithParam<SearchCase> {};

TEST_P(BoardSearchTest, FollowsTheSearchOrder) {
  const SearchCase& testCase = GetParam();
  FakeHid hid(testCase.interfaces);
  RecordingPrinter printer;
  double values[3] = {kUntouched[0], kUntouched[1], kUntouched[2]};

  const SearchOutcome outcome = ReadSensors(values, hid, printer);

  EXPECT_EQ(outcome, testCase.outcome);
  EXPECT_EQ(std::vector<double>(values, values + 3), testCase.values);
  EXPECT_EQ(hid.Log(), testCase.log);
  std::vector<unsigned> expectedIndices;
  for (unsigned index = 0; index <= testCase.lastIndexAsked; ++index) {
    expectedIndices.push_back(index);
  }
  EXPECT_EQ(hid.IndicesAsked(), expectedIndices) << "interfaces are asked for in index order";
  // Checked after ReadSensors returns, so every exit from the search must have closed its device
  // and released the list.
  EXPECT_EQ(hid.OpenDevices(), 0);
  EXPECT_FALSE(hid.ListHeld());
  EXPECT_TRUE(printer.messages.empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, BoardSearchTest, testing::ValuesIn(kSearchCases),
                         [](const testing::TestParamInfo<SearchCase>& paramInfo) {
                           // GoogleTest accepts only letters, digits and underscores here, and the
                           // names must be unique.
                           return std::string(paramInfo.param.name);
                         });

TEST(BoardSearchWithoutDeviceList, PrintsTheMessageAndLeavesTheValues) {
  // The table holds a working board, so untouched values show that the missing list alone ended
  // the search.
  FakeHid hid({{0, Board(kReport)}}, false);
  RecordingPrinter printer;
  double values[3] = {kUntouched[0], kUntouched[1], kUntouched[2]};

  EXPECT_EQ(ReadSensors(values, hid, printer), SearchOutcome::kNoDeviceList);

  EXPECT_EQ(printer.messages, std::vector<std::string>{"Could not attach to PnP node"});
  EXPECT_EQ(std::vector<double>(values, values + 3), kUntouchedValues);
  EXPECT_EQ(hid.Log(), "");
}

// Where `rovikctl check` learns of the board: among the same interfaces as the
// search, by its numbers alone, passing over what the search would stop at.
TEST(LocateBoard, FindsTheBoardTheSearchWouldReadOrOneThatDoesNotOpen) {
  struct Case {
    const char* name;
    std::map<unsigned, FakeInterface> interfaces;
    bool identifiesApart;
    BoardPresence presence;
    const char* devicePath;
    const char* log;
  };
  // Unlike ReadSensors, which ends at an unknown path, an overlong one or unreadable attributes,
  // LocateBoard goes on: "past an unknown path" puts all three before the board at index 3. The
  // first two leave no log entry because they are skipped before being identified.
  const Case cases[] = {
      {"behind other devices",
       {{1, OtherDevice(0xDEEF, kBoardProductId)}, {4, Board(kReport)}},
       true,
       BoardPresence::kFound,
       "device-4-",
       "identify 1, identify 4, release"},
      {"the first of two",
       {{2, Board(kReport)}, {3, Board(kOtherReport)}},
       true,
       BoardPresence::kFound,
       "device-2-",
       "identify 2, release"},
      {"not opening, known apart",
       {{0, BoardWith(&FakeInterface::opens, false)}},
       true,
       BoardPresence::kFound,
       "device-0-",
       "identify 0, release"},
      {"not opening, known only when open",
       {{0, BoardWith(&FakeInterface::opens, false)}},
       false,
       BoardPresence::kAbsent,
       "",
       "open 0 failed, release"},
      {"known when open",
       {{3, Board(kReport)}},
       false,
       BoardPresence::kFound,
       "device-3-",
       "open 3, attributes 3, close 3, release"},
      {"past an unknown path",
       {{0, BoardWith(&FakeInterface::lookup, InterfaceLookup::kPathUnknown)},
        {1, BoardWith(&FakeInterface::pathLength, kMaxDevicePathLength + 1)},
        {2, BoardWith(&FakeInterface::attributesReadable, false)},
        {3, Board(kReport)}},
       true,
       BoardPresence::kFound,
       "device-3-",
       "identify 2 failed, identify 3, release"},
      {"at the last index examined",
       {{19, Board(kReport)}},
       true,
       BoardPresence::kFound,
       "device-19-",
       "identify 19, release"},
      {"beyond the limit", {{20, Board(kReport)}}, true, BoardPresence::kAbsent, "", "release"},
      {"only other devices",
       {{0, OtherDevice(0x0302, 0xDEEE)}},
       true,
       BoardPresence::kAbsent,
       "",
       "identify 0, release"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh fake for each case keeps log entries from carrying over.
    FakeHid hid(c.interfaces, true, c.identifiesApart);
    const BoardLocation location = LocateBoard(hid);
    EXPECT_EQ(location.presence, c.presence);
    EXPECT_EQ(location.devicePath, c.devicePath);
    EXPECT_EQ(hid.Log(), c.log);
    EXPECT_EQ(hid.OpenDevices(), 0);
    EXPECT_FALSE(hid.ListHeld());
  }

  FakeHid unlisted({{0, Board(kReport)}}, false, true);
  // A missing list has its own result, distinct from kAbsent, which means the list was searched
  // without finding the board.
  EXPECT_EQ(LocateBoard(unlisted).presence, BoardPresence::kNoDeviceList);
  EXPECT_EQ(unlisted.Log(), "");
}

}  // namespace
}  // namespace ProxSense
