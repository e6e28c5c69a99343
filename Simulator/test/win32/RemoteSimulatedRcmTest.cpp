// The Windows client of `rcm-sim --serve`: what it asks for reaches the line
// that a plain Windows program sees on the COM port.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <stdexcept>
#include <string>

#include "RcmSim/SimulatedRcm.h"
#include "WireBytes.h"

namespace RcmSimTest {
namespace {

using namespace std::chrono_literals;

// Long enough for a loaded machine running Wine.
constexpr auto kReplyTimeout = 5000ms;

// The COM port as a program opens it, with no driver code in between.
class ComLine {
 public:
  explicit ComLine(const std::string& name) {
    device = CreateFileA(("\\\\.\\" + name).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                         OPEN_EXISTING, 0, nullptr);
    if (device == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot open " + name);
  }
  ~ComLine() { CloseHandle(device); }
  ComLine(const ComLine&) = delete;
  ComLine& operator=(const ComLine&) = delete;

  void Write(const Bytes& bytes) {
    DWORD written = 0;
    ASSERT_TRUE(
        WriteFile(device, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr));
    ASSERT_EQ(written, bytes.size());
  }

  // Reads until `count` bytes came or `timeout` passed.
  Bytes Read(std::size_t count, std::chrono::milliseconds timeout = kReplyTimeout) {
    COMMTIMEOUTS timeouts{};
    timeouts.ReadTotalTimeoutConstant = static_cast<DWORD>(timeout.count());
    if (!SetCommTimeouts(device, &timeouts)) return {};
    Bytes bytes(count);
    DWORD got = 0;
    if (!ReadFile(device, bytes.data(), static_cast<DWORD>(count), &got, nullptr)) got = 0;
    bytes.resize(got);
    return bytes;
  }

 private:
  HANDLE device = INVALID_HANDLE_VALUE;
};

TEST(RemoteSimulatedRcm, LineFaultsAndStampsReachTheComPort) {
  RcmSim::Options options;
  options.manualClock = true;
  options.stampReplies = true;
  RcmSim::SimulatedRcm sim(options);
  ComLine line(sim.PortPath());

  const Bytes garbage = {0x00, 0xFF, 0x1D};
  sim.SendGarbage(garbage);
  EXPECT_EQ(Hex(garbage), Hex(line.Read(garbage.size())));

  // The first query is lost; the second gets its reply twice, after garbage.
  sim.DropReplies(1);
  sim.DuplicateReplies(1);
  sim.GarbleBeforeReplies(2, 1);
  const Bytes query = Packet(0, kQueryPosition);
  line.Write(query);
  ASSERT_TRUE(sim.WaitForPackets(1, kReplyTimeout));
  line.Write(query);
  const Bytes expected = Concat({{0xA5, 0xA5}, ValueReply(2), ValueReply(2)});
  EXPECT_EQ(Hex(expected), Hex(line.Read(expected.size())));
  EXPECT_EQ(Hex({}), Hex(line.Read(1, 100ms))) << "more came back than expected";

  // A silenced reply never comes; every other one after it is corrupted.
  sim.SilenceReplies(true);
  sim.CorruptSomeReplies(0.5);
  line.Write(query);
  ASSERT_TRUE(sim.WaitForPackets(3, kReplyTimeout));
  sim.SilenceReplies(false);
  Bytes corrupted = ValueReply(5);
  ++corrupted[1];
  line.Write(query);
  line.Write(query);
  EXPECT_EQ(Hex(Concat({ValueReply(4), corrupted})), Hex(line.Read(12)));
  EXPECT_THROW(sim.ReplaceLine(), std::logic_error);
  EXPECT_TRUE(sim.Faults().empty());
}

}  // namespace
}  // namespace RcmSimTest
