// The Windows serial port on COM ports of the Wine prefix, each a simulated
// controller's line on the machine that runs Wine.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "CapturedOpen.h"
#include "ComPort.h"
#include "RcmSim/SimulatedRcm.h"

using RovikSerialWrapper::ComPort;

namespace {

using Bytes = std::vector<std::uint8_t>;

unsigned long ComNumber(const std::string& name) { return std::stoul(name.substr(3)); }

// One query through the port: the right wheel's encoder.
std::int32_t QueryRightEncoder(ComPort& port) {
  const Bytes query = {0x00, 0xE3, 0x00, 0x1D};
  Bytes reply(6, 0);
  EXPECT_TRUE(port.Write(query.data(), 4));
  EXPECT_TRUE(port.Read(reply.data(), 6));
  return static_cast<std::int32_t>(std::uint32_t{reply[2]} << 24 | std::uint32_t{reply[3]} << 16 |
                                   std::uint32_t{reply[4]} << 8 | reply[5]);
}

TEST(ComPortWindows, ComTenAndAboveOpenThroughTheDeviceNamespace) {
  RcmSim::SimulatedRcm sim;
  const std::string name = sim.PortPath();
  ASSERT_EQ(name.rfind("COM", 0), 0u) << name;
  ASSERT_GE(ComNumber(name), 10u) << name;

  // Windows does not find such a port by its bare name...
  const HANDLE bare = CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                  OPEN_EXISTING, 0, nullptr);
  EXPECT_EQ(bare, INVALID_HANDLE_VALUE) << name << " opened without the \\\\.\\ prefix";
  if (bare != INVALID_HANDLE_VALUE) CloseHandle(bare);

  // ...so the port adds the prefix, and the line it opens is the simulator's.
  ComPort port;
  ASSERT_EQ(OpenAndCapture(port, name), "");
  sim.SetEncoderPosition(0, -123456);
  EXPECT_EQ(QueryRightEncoder(port), -123456);
  EXPECT_TRUE(sim.Faults().empty());
  EXPECT_TRUE(port.Close());
}

TEST(ComPortWindows, DevicesThatCannotBeOpenedOrConfiguredAreReportedAndReleased) {
  char folder[MAX_PATH] = {};
  char file[MAX_PATH] = {};
  ASSERT_NE(GetTempPathA(MAX_PATH, folder), 0u);
  ASSERT_NE(GetTempFileNameA(folder, "cpt", 0, file), 0u);
  struct Case {
    std::string name;
    const char* message;
  };
  for (const Case& c : {Case{"COM0", "Error opening COM Port!\n"},
                        // Windows names devices without regard to case; no com3 is mapped.
                        Case{"com3", "Error opening COM Port!\n"},
                        Case{"\\\\.\\nonexistent", "Error opening COM Port!\n"},
                        // A file opens but has no line settings.
                        Case{file, "Error getting serial port state!\n"}}) {
    ComPort port;
    ExpectOpenRefused(port, c.name, c.message);
  }
  // The file was released: it can be had exclusively again.
  const HANDLE again =
      CreateFileA(file, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_NE(again, INVALID_HANDLE_VALUE) << "the port kept the file open";
  if (again != INVALID_HANDLE_VALUE) CloseHandle(again);
  DeleteFileA(file);
}

TEST(ComPortWindows, OpenIsExclusiveUntilClosed) {
  RcmSim::SimulatedRcm sim;
  const std::string device = "\\\\.\\" + sim.PortPath();
  // Windows refuses a second open of a port opened without sharing; Wine lets
  // serial devices be opened any number of times, so there it cannot show.
  const HANDLE probe = CreateFileA(device.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                   OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(probe, INVALID_HANDLE_VALUE);
  const HANDLE second = CreateFileA(device.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                    OPEN_EXISTING, 0, nullptr);
  CloseHandle(probe);
  if (second != INVALID_HANDLE_VALUE) {
    CloseHandle(second);
    GTEST_SKIP() << "this system (Wine) does not enforce exclusive opens of serial devices; "
                    "ComPortCallsTest checks that the port asks for one";
  }

  ComPort first;
  ComPort other;
  ASSERT_EQ(OpenAndCapture(first, sim.PortPath()), "");
  bool ok = true;
  EXPECT_EQ(OpenAndCapture(other, sim.PortPath(), &ok), "Error opening COM Port!\n");
  EXPECT_FALSE(ok);
  EXPECT_TRUE(first.Close());
  EXPECT_EQ(OpenAndCapture(other, sim.PortPath(), &ok), "");
  EXPECT_TRUE(ok);
}

TEST(ComPortWindows, CloseReleasesOnlyAnOpenPortAndThePortOpensAgain) {
  RcmSim::SimulatedRcm sim;
  ComPort port;
  EXPECT_FALSE(port.Close());
  ASSERT_EQ(OpenAndCapture(port, sim.PortPath()), "");
  EXPECT_TRUE(port.IsOpen());
  EXPECT_TRUE(port.Close());
  EXPECT_FALSE(port.IsOpen());
  EXPECT_FALSE(port.Close());

  ASSERT_EQ(OpenAndCapture(port, sim.PortPath()), "");
  sim.SetEncoderPosition(0, 77);
  EXPECT_EQ(QueryRightEncoder(port), 77);
  EXPECT_TRUE(port.Close());
  EXPECT_TRUE(sim.Faults().empty());
}

}  // namespace
