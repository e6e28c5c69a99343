// The Windows serial port, and the driver's exchange above it, with the port's
// Win32 calls answered by a recording fake: the exact calls and arguments,
// the DCB fields it changes and keeps, and failing or empty transfers, which
// Wine cannot show (it passes only some DCB fields to a terminal, and its
// ReadFile on a hung-up line never returns).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "CapturedOpen.h"
#include "ComPort.h"
#include "FakeWin32Calls.h"
#include "RovikDrive/RCMotion.h"

using FakeWin32::Script;
using FakeWin32::Transfer;
using RovikSerialWrapper::ComPort;
using RovikSerialWrapper::RCMotion;

namespace {

using Bytes = std::vector<std::uint8_t>;
using namespace std::chrono_literals;

// Every field of the record by name, so a difference names the field.
std::vector<std::pair<std::string, unsigned long>> Fields(const DCB& d) {
  return {{"DCBlength", d.DCBlength},
          {"BaudRate", d.BaudRate},
          {"fBinary", d.fBinary},
          {"fParity", d.fParity},
          {"fOutxCtsFlow", d.fOutxCtsFlow},
          {"fOutxDsrFlow", d.fOutxDsrFlow},
          {"fDtrControl", d.fDtrControl},
          {"fDsrSensitivity", d.fDsrSensitivity},
          {"fTXContinueOnXoff", d.fTXContinueOnXoff},
          {"fOutX", d.fOutX},
          {"fInX", d.fInX},
          {"fErrorChar", d.fErrorChar},
          {"fNull", d.fNull},
          {"fRtsControl", d.fRtsControl},
          {"fAbortOnError", d.fAbortOnError},
          {"fDummy2", d.fDummy2},
          {"wReserved", d.wReserved},
          {"XonLim", d.XonLim},
          {"XoffLim", d.XoffLim},
          {"ByteSize", d.ByteSize},
          {"Parity", d.Parity},
          {"StopBits", d.StopBits},
          {"XonChar", static_cast<unsigned char>(d.XonChar)},
          {"XoffChar", static_cast<unsigned char>(d.XoffChar)},
          {"ErrorChar", static_cast<unsigned char>(d.ErrorChar)},
          {"EofChar", static_cast<unsigned char>(d.EofChar)},
          {"EvtChar", static_cast<unsigned char>(d.EvtChar)},
          {"wReserved1", d.wReserved1}};
}

testing::AssertionResult SameDcb(const DCB& expected, const DCB& actual) {
  const auto want = Fields(expected);
  const auto got = Fields(actual);
  std::string report;
  for (std::size_t i = 0; i < want.size(); ++i) {
    if (want[i].second != got[i].second) {
      report += "\n  " + want[i].first + ": expected " + std::to_string(want[i].second) + ", got " +
                std::to_string(got[i].second);
    }
  }
  if (report.empty()) return testing::AssertionSuccess();
  return testing::AssertionFailure() << "DCB differs:" << report;
}

// A device whose every setting differs from what the port sets, and whose
// kept settings are all unusual, so that each change and each keep shows.
DCB UnusualDevice() {
  DCB d{};
  d.DCBlength = sizeof(DCB);
  d.BaudRate = 9600;
  d.fBinary = 0;
  d.fParity = 1;
  d.fOutxCtsFlow = 1;
  d.fOutxDsrFlow = 1;
  d.fDtrControl = DTR_CONTROL_HANDSHAKE;
  d.fDsrSensitivity = 1;
  d.fTXContinueOnXoff = 1;
  d.fOutX = 1;
  d.fInX = 1;
  d.fErrorChar = 1;
  d.fNull = 1;
  d.fRtsControl = RTS_CONTROL_TOGGLE;
  d.fAbortOnError = 1;
  d.fDummy2 = 0x1234;
  d.wReserved = 0;
  d.XonLim = 1111;
  d.XoffLim = 2222;
  d.ByteSize = 7;
  d.Parity = EVENPARITY;
  d.StopBits = TWOSTOPBITS;
  d.XonChar = 0x12;
  d.XoffChar = 0x14;
  d.ErrorChar = '?';
  d.EofChar = 0x1A;
  d.EvtChar = '!';
  d.wReserved1 = 0x5A5A;
  return d;
}

std::string Calls(const FakeWin32::Record& record) {
  std::string joined;
  for (const auto& call : record.calls) joined += (joined.empty() ? "" : ", ") + call;
  return joined;
}

TEST(ComPortCalls, OpenChangesExactlyTheListedDcbFieldsAndKeepsTheOthers) {
  Script script;
  script.device = UnusualDevice();
  FakeWin32::Reset(script);
  ComPort port;
  ASSERT_EQ(OpenAndCapture(port, "COM3"), "");
  EXPECT_TRUE(port.IsOpen());

  const auto record = FakeWin32::Recorded();
  EXPECT_EQ(Calls(record),
            "CreateFileA, GetCommState, SetCommState, GetCommState, SetCommTimeouts, PurgeComm");
  EXPECT_EQ(record.stateLength, sizeof(DCB));
  DCB expected = UnusualDevice();
  expected.BaudRate = 250000;
  expected.fBinary = 1;
  expected.fParity = 0;
  expected.fOutxCtsFlow = 0;
  expected.fOutxDsrFlow = 0;
  expected.fDsrSensitivity = 0;
  expected.fErrorChar = 0;
  expected.fNull = 0;
  // The protocol's data holds 0x11 and 0x13, which XON/XOFF would swallow.
  expected.fOutX = 0;
  expected.fInX = 0;
  expected.ByteSize = 8;
  expected.Parity = NOPARITY;
  expected.StopBits = ONESTOPBIT;
  ASSERT_EQ(record.setStates.size(), 1u);
  EXPECT_TRUE(SameDcb(expected, record.setStates[0]));

  ASSERT_EQ(record.timeouts.size(), 1u);
  const COMMTIMEOUTS& t = record.timeouts[0];
  EXPECT_EQ(t.ReadIntervalTimeout, 0u);
  EXPECT_EQ(t.ReadTotalTimeoutMultiplier, 0u);
  EXPECT_EQ(t.ReadTotalTimeoutConstant, 0u);
  EXPECT_EQ(t.WriteTotalTimeoutMultiplier, 0u);
  EXPECT_EQ(t.WriteTotalTimeoutConstant, 0u);
}

TEST(ComPortCalls, OpensExclusivelyAndComNamesThroughTheDeviceNamespace) {
  struct Case {
    const char* name;
    const char* device;
  };
  for (const Case& c :
       {Case{"COM3", "\\\\.\\COM3"}, Case{"COM12", "\\\\.\\COM12"}, Case{"COM255", "\\\\.\\COM255"},
        Case{"com3", "com3"}, Case{"\\\\.\\COM7", "\\\\.\\COM7"}}) {
    FakeWin32::Reset();
    ComPort port;
    ASSERT_EQ(OpenAndCapture(port, c.name), "") << c.name;
    const auto record = FakeWin32::Recorded();
    ASSERT_EQ(record.opened.size(), 1u) << c.name;
    const FakeWin32::Opened& o = record.opened[0];
    EXPECT_EQ(o.name, c.device) << c.name;
    EXPECT_EQ(o.access, static_cast<DWORD>(GENERIC_READ | GENERIC_WRITE)) << c.name;
    EXPECT_EQ(o.share, 0u) << c.name << ": no sharing, so a second open is refused";
    EXPECT_FALSE(o.security) << c.name;
    EXPECT_EQ(o.disposition, static_cast<DWORD>(OPEN_EXISTING)) << c.name;
    EXPECT_EQ(o.flags, 0u) << c.name << ": no overlapped I/O";
    EXPECT_FALSE(o.templateFile) << c.name;
  }
}

TEST(ComPortCalls, FailuresAreReportedAndAnOpenedDeviceIsReleased) {
  struct Case {
    const char* name;
    void (*fail)(Script&);
    const char* message;
    const char* calls;
  };
  const Case cases[] = {
      // What Windows answers while another program holds the port.
      {"CreateFileA fails", [](Script& s) { s.createFails = true; }, "Error opening COM Port!\n",
       "CreateFileA"},
      {"GetCommState fails", [](Script& s) { s.getStateFails = true; },
       "Error getting serial port state!\n", "CreateFileA, GetCommState, CloseHandle"},
      {"SetCommState fails", [](Script& s) { s.setStateFails = true; },
       "Error setting COM state!\n", "CreateFileA, GetCommState, SetCommState, CloseHandle"},
      // A driver that accepts the rate but runs the device at another one.
      {"the rate read back is 38400", [](Script& s) { s.rateAfterSet = 38400; },
       "Error setting COM state!\n",
       "CreateFileA, GetCommState, SetCommState, GetCommState, CloseHandle"},
  };
  for (const Case& c : cases) {
    Script script;
    c.fail(script);
    FakeWin32::Reset(script);
    ComPort port;
    bool ok = true;
    EXPECT_EQ(OpenAndCapture(port, "COM5", &ok), c.message) << c.name;
    EXPECT_FALSE(ok) << c.name;
    EXPECT_FALSE(port.IsOpen()) << c.name;
    const auto record = FakeWin32::Recorded();
    EXPECT_EQ(Calls(record), c.calls) << c.name;
    if (!record.closed.empty()) {
      EXPECT_EQ(record.closed, record.handles) << c.name;
    }
    // Nothing is left for Close to release.
    EXPECT_FALSE(port.Close()) << c.name;
    EXPECT_EQ(FakeWin32::Recorded().closed.size(), record.closed.size()) << c.name;
  }

  // Adapters quantise the rate: within 3 % of 250000 is the rate asked for.
  struct RateCase {
    DWORD rate;
    bool accepted;
  };
  for (const RateCase& c :
       {RateCase{249600, true}, RateCase{242500, true}, RateCase{257500, true},
        RateCase{242499, false}, RateCase{257501, false}, RateCase{115200, false}}) {
    Script script;
    script.rateAfterSet = c.rate;
    FakeWin32::Reset(script);
    ComPort port;
    bool ok = !c.accepted;
    EXPECT_EQ(OpenAndCapture(port, "COM5", &ok), c.accepted ? "" : "Error setting COM state!\n")
        << c.rate;
    EXPECT_EQ(ok, c.accepted) << c.rate;
    // A refusal names the rate the device runs at.
    EXPECT_EQ(port.FailureReason().find(std::to_string(c.rate)) != std::string::npos, !c.accepted)
        << port.FailureReason();
  }

  // The time-outs' result is not looked at.
  Script script;
  script.setTimeoutsFails = true;
  FakeWin32::Reset(script);
  ComPort port;
  bool ok = false;
  EXPECT_EQ(OpenAndCapture(port, "COM5", &ok), "");
  EXPECT_TRUE(ok);
}

TEST(ComPortCalls, CloseReleasesTheHandleOnceAndReportsTheResult) {
  FakeWin32::Reset();
  ComPort port;
  EXPECT_FALSE(port.Close());
  EXPECT_TRUE(FakeWin32::Recorded().closed.empty());

  ASSERT_EQ(OpenAndCapture(port, "COM1"), "");
  EXPECT_TRUE(port.Close());
  EXPECT_FALSE(port.IsOpen());
  EXPECT_FALSE(port.Close());
  auto record = FakeWin32::Recorded();
  EXPECT_EQ(record.closed, record.handles);

  Script script;
  script.closeFails = true;
  FakeWin32::Reset(script);
  ASSERT_EQ(OpenAndCapture(port, "COM1"), "");
  EXPECT_FALSE(port.Close());
  EXPECT_FALSE(port.IsOpen()) << "a failed release still closes the port";
  record = FakeWin32::Recorded();
  EXPECT_EQ(record.closed, record.handles);
}

TEST(ComPortCalls, OpeningAgainMovesToTheNewDeviceAndReleasesTheOld) {
  FakeWin32::Reset();
  ComPort port;
  ASSERT_EQ(OpenAndCapture(port, "COM1"), "");
  ASSERT_EQ(OpenAndCapture(port, "COM2"), "");
  auto record = FakeWin32::Recorded();
  ASSERT_EQ(record.handles.size(), 2u);
  EXPECT_EQ(record.closed, std::vector<HANDLE>{record.handles[0]});
  const std::uint8_t byte = 0x5A;
  ASSERT_TRUE(port.Write(&byte, 1));
  record = FakeWin32::Recorded();
  ASSERT_EQ(record.writes.size(), 1u);
  EXPECT_EQ(record.writes[0].device, record.handles[1]);
}

TEST(ComPortCalls, TransfersAreRepeatedForTheRestUntilEveryByteMoved) {
  Script script;
  script.reads = {{true, {1, 2}, 0}, {true, {3}, 0}, {true, {4, 5, 6}, 0}};
  script.writes = {{true, {}, 5}, {true, {}, 1}, {true, {}, 2}};
  FakeWin32::Reset(script);
  ComPort port;
  ASSERT_EQ(OpenAndCapture(port, "COM1"), "");

  Bytes got(6, 0xEE);
  ASSERT_TRUE(port.Read(got.data(), 6));
  EXPECT_EQ(got, (Bytes{1, 2, 3, 4, 5, 6}));
  const Bytes sent = {10, 11, 12, 13, 14, 15, 16, 17};
  ASSERT_TRUE(port.Write(sent.data(), 8));

  const auto record = FakeWin32::Recorded();
  ASSERT_EQ(record.reads.size(), 3u);
  const std::vector<std::pair<std::uintptr_t, DWORD>> readsAsked = {{0, 6}, {2, 4}, {3, 3}};
  const std::vector<std::pair<std::uintptr_t, DWORD>> writesAsked = {{0, 8}, {5, 3}, {6, 2}};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(std::make_pair(record.reads[i].offset, record.reads[i].count), readsAsked[i])
        << "read " << i << " (offset, count)";
    EXPECT_FALSE(record.reads[i].overlapped);
    EXPECT_EQ(record.reads[i].device, record.handles[0]);
  }
  ASSERT_EQ(record.writes.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(std::make_pair(record.writes[i].offset, record.writes[i].count), writesAsked[i])
        << "write " << i << " (offset, count)";
    EXPECT_FALSE(record.writes[i].overlapped);
  }
  EXPECT_EQ(record.written, sent);
}

TEST(ComPortCalls, AFailedOrEmptyTransferEndsItAtOnceAndKeepsWhatArrived) {
  struct Case {
    const char* name;
    Transfer second;  // answers the second call, after one byte moved
  };
  for (const Case& c : {Case{"the call fails", {false, {}, 0}},
                        // Nothing moved but no error either: going on would never end.
                        Case{"0 bytes reported", {true, {}, 0}}}) {
    Script script;
    script.reads = {{true, {0xAA}, 0}, c.second, {true, {0xBB, 0xCC}, 0}};
    script.writes = {{true, {}, 1}, c.second, {true, {}, 2}};
    FakeWin32::Reset(script);
    ComPort port;
    ASSERT_EQ(OpenAndCapture(port, "COM1"), "");
    Bytes got(3, 0);
    EXPECT_FALSE(port.Read(got.data(), 3)) << c.name;
    EXPECT_EQ(got, (Bytes{0xAA, 0, 0})) << c.name;
    const Bytes sent = {1, 2, 3};
    EXPECT_FALSE(port.Write(sent.data(), 3)) << c.name;
    const auto record = FakeWin32::Recorded();
    EXPECT_EQ(record.reads.size(), 2u) << c.name;
    EXPECT_EQ(record.writes.size(), 2u) << c.name;
    EXPECT_TRUE(port.IsOpen()) << c.name;
  }
}

TEST(ComPortCalls, EmptyTransfersDoNotCallTheDevice) {
  FakeWin32::Reset();
  ComPort port;
  std::uint8_t buffer[1] = {0};
  EXPECT_TRUE(port.Read(buffer, 0));
  EXPECT_TRUE(port.Write(buffer, 0));
  ASSERT_EQ(OpenAndCapture(port, "COM1"), "");
  EXPECT_TRUE(port.Read(buffer, 0));
  EXPECT_TRUE(port.Write(buffer, 0));
  EXPECT_EQ(Calls(FakeWin32::Recorded()),
            "CreateFileA, GetCommState, SetCommState, GetCommState, SetCommTimeouts, PurgeComm");
}

// The driver on a port whose reads fail, as a line that hangs up mid-reply does.
class FailingLine : public testing::Test {
 protected:
  static Transfer Reply(std::int32_t value) {
    const auto v = static_cast<std::uint32_t>(value);
    return {true,
            {0x00, 0x00, static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16),
             static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)},
            0};
  }
  static Transfer Ok() { return {true, {0x00, 0x00}, 0}; }
  static Transfer Fail() { return {false, {}, 0}; }

  void Bind(RCMotion& motion, const char* name) {
    testing::internal::CaptureStdout();
    const bool bound = motion.RCMInit(name);
    ASSERT_EQ(testing::internal::GetCapturedStdout(), "");
    ASSERT_TRUE(bound);
  }
};

TEST_F(FailingLine, AReplyCutShortIsReportedAndNothingHangs) {
  Script script;
  // The first query's reply stops after three bytes; every read after that fails.
  script.reads = {{true, {0x00, 0x00, 0x00}, 0}, Fail()};
  FakeWin32::Reset(script);
  RCMotion motion;
  Bind(motion, "COM1");
  RovikSerialWrapper::EncoderCount right = -1;
  RovikSerialWrapper::EncoderCount left = -1;
  testing::internal::CaptureStdout();
  motion.EncoderPosition(right, left);
  motion.WheelUpdate();
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "failure on read!\nfailure on read!\nfailure on read!\nfailure on read!\n");
  // The bytes that never came read as zero.
  EXPECT_EQ(right, 0);
  EXPECT_EQ(left, 0);
  // One call for each exchange after the cut: none is repeated.
  EXPECT_EQ(FakeWin32::Recorded().reads.size(), 5u);
}

TEST_F(FailingLine, TheCommandLockIsFreeAgainAfterAFailedRead) {
  Script script;
  // WheelUpdate is two exchanges: the first one's read fails.
  script.reads = {Fail(), Ok(), Ok(), Ok()};
  FakeWin32::Reset(script);
  RCMotion first;
  Bind(first, "COM1");
  testing::internal::CaptureStdout();
  first.WheelUpdate();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "failure on read!\n");

  RCMotion second;
  Bind(second, "COM2");
  testing::internal::CaptureStdout();
  second.WheelUpdate();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  const auto record = FakeWin32::Recorded();
  ASSERT_EQ(record.reads.size(), 4u);
  EXPECT_EQ(record.reads[2].device, record.handles[1]);
  EXPECT_EQ(record.reads[3].device, record.handles[1]);
}

TEST_F(FailingLine, AReplyTimeOutLimitsEachReadAndDropsLateBytesFirst) {
  Script script;
  // The reply's first byte comes, then nothing: each read returns short when time is up.
  script.reads = {{true, {0x00}, 0}, {true, {}, 0}, {true, {}, 0}};
  FakeWin32::Reset(script);
  RCMotion motion;
  Bind(motion, "COM1");
  motion.SetReplyTimeout(40);
  testing::internal::CaptureStdout();
  const auto start = std::chrono::steady_clock::now();
  motion.WheelUpdate();
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "failure on read!\nfailure on read!\n");
  const auto record = FakeWin32::Recorded();
  // Open's zero time-outs and its purge of what an earlier program left, then
  // per exchange: what came unasked is read before the write, the time left
  // before each read, and no limit again after it.
  ASSERT_EQ(record.purges.size(), 1u);
  EXPECT_EQ(record.purges[0], static_cast<DWORD>(PURGE_RXCLEAR));
  std::vector<std::string> order;
  for (const auto& call : record.calls)
    if (call == "PurgeComm" || call == "ClearCommError" || call == "WriteFile")
      order.push_back(call);
  EXPECT_EQ(order, (std::vector<std::string>{"PurgeComm", "ClearCommError", "WriteFile",
                                             "ClearCommError", "WriteFile"}));
  ASSERT_GE(record.timeouts.size(), 3u);
  EXPECT_GT(record.timeouts[1].ReadTotalTimeoutConstant, 0u);
  EXPECT_LE(record.timeouts[1].ReadTotalTimeoutConstant, 40u);
  EXPECT_EQ(record.timeouts[1].ReadIntervalTimeout, 0u);
  EXPECT_EQ(record.timeouts.back().ReadTotalTimeoutConstant, 0u);
  const auto stats = motion.Statistics();
  EXPECT_EQ(stats.exchanges, 2u);
  EXPECT_EQ(stats.failures, 2u);
  EXPECT_EQ(stats.timeouts, 2u);
  EXPECT_LT(took, 5s);
}

TEST_F(FailingLine, FailedReadsDoNotMoveThePose) {
  Script script;
  // Far from zero, so a reply read as zeros would be a jump of a kilometre.
  script.reads = {Reply(200000000), Reply(-200000000)};
  FakeWin32::Reset(script);
  auto motion = std::make_unique<RCMotion>();
  Bind(*motion, "COM1");
  testing::internal::CaptureStdout();
  motion->OdometryInit(200);
  // The first reading and then a few passes whose reads all fail.
  const bool passes = FakeWin32::WaitForReads(2 + 6, 10s);
  double x = -1;
  double y = -1;
  double theta = -1;
  motion->Position(x, y, theta);
  motion.reset();
  const std::string said = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(passes) << "the odometer stopped reading";
  EXPECT_EQ(x, 0.0);
  EXPECT_EQ(y, 0.0);
  EXPECT_EQ(theta, 0.0);
  EXPECT_NE(said.find("failure on read!\nfailure on read!\n"), std::string::npos) << said;
}

}  // namespace
