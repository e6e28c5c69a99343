// rovikd --sensors among simulated sensor boards, in a network namespace of
// the test's own, read over DDS by the Fast DDS operator: the board's topics,
// its diagnostics, and odom and cmd_vel untouched by whatever the board does.
// Needs root; skipped otherwise.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "DdsOperator.h"
#include "RcmSim/SimulatedRcm.h"
#include "SensorBoardSim/ControlClient.h"
#include "TestSupport/ChildProcess.h"
#include "TestSupport/NetworkNamespaces.h"

namespace RovikdTest {
namespace {

using namespace std::chrono_literals;
using TestSupport::ChildProcess;
using TestSupport::NamespacesUnavailable;
using TestSupport::NetworkNamespace;

constexpr char kBoard[] = "0:DEEE:0302:011428C800";  // readings 20, 40, 200
// Each sensor row gives a frame's x, y and yaw, then the three numbers that come back as fields 3
// to 5 of a range answer. Each table row pairs raw readings with distances: 20 gives 0.30, 60
// gives 0.15 and 200 gives 0.05.
constexpr char kCalibration[] =
    "# three sensors across the front\n"
    "sensor 0  0.10 0.05 0.50  0.30  0.04 0.30\n"
    "sensor 1  0.12 0.00 0.00  0.30  0.04 0.30\n"
    "sensor 2  0.10 -0.05 -0.50  0.30  0.04 0.30\n"
    "table 0  20 0.30  60 0.15  200 0.05\n"
    "table 1  20 0.30  60 0.15  200 0.05\n"
    "table 2  20 0.30  60 0.15  200 0.05  # the same parts\n";

// Throws when the answer has too few fields, so callers assert the size first; text that is no
// number reads as 0.
double Number(const std::vector<std::string>& fields, std::size_t i) {
  return std::strtod(fields.at(i).c_str(), nullptr);
}

class RovikdSensors : public ::testing::Test {
 protected:
  // A skip here keeps the test body from running, but TearDown still runs, so it has to cope with
  // a fixture that started nothing.
  void SetUp() override {
    if (!NamespacesUnavailable().empty()) {
      GTEST_SKIP() << NamespacesUnavailable() << " (the root pass of .ci/run runs these tests)";
    }
    if (std::string(FASTDDS_OPERATOR).empty()) GTEST_SKIP() << "no Fast DDS operator was built";
    char pattern[] = "/tmp/rovikd-sensors-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    directory = pattern;
  }

  void TearDown() override {
    if (daemon && HasFailure()) std::cerr << "rovikd said:\n" << daemon->Errors();
    // The operator and the daemon go before the namespace they run in; the daemon's errors are
    // printed above while it still exists.
    op.reset();
    daemon.reset();
    network.reset();
    if (!directory.empty()) std::system(("rm -rf " + directory).c_str());
  }

  // rovikd with --sensors among the boards of `board`, the operator beside it on a loopback.
  void Start(const std::string& board, const std::vector<std::string>& options) {
    network = std::make_unique<NetworkNamespace>("sensors");
    network->LoopbackMulticast();
    control = directory + "/control";
    // What follows "--" is rovikd's own command line, so the options appended at the end reach
    // rovikd and not the simulator.
    std::vector<std::string> command = {HID_SIM,  "--board",      board,      "--control",
                                        control,  "--",           ROVIKD,     "--dds",
                                        "--port", sim.PortPath(), "--sensors"};
    command.insert(command.end(), options.begin(), options.end());
    daemon = std::make_unique<ChildProcess>(command, network->Name(),
                                            std::vector<std::string>{CycloneOn("lo")});
    ASSERT_TRUE(daemon->WaitForErrors("started:", 60s)) << daemon->Errors();
    op = std::make_unique<DdsOperator>(FASTDDS_OPERATOR, network->Name(),
                                       std::vector<std::string>{CycloneOn("lo")});
  }

  std::string CalibrationFile() {
    const std::string path = directory + "/ir.cal";
    // The stream is a temporary, closed at the end of this statement, so the file is complete
    // before its path reaches rovikd.
    std::ofstream(path) << kCalibration;
    return path;
  }

  // The sensor board's diagnostics level once it is `level`: 0 OK, 1 WARN, 2 ERROR.
  bool DiagnosticsReach(unsigned level) {
    return Eventually(
        [&] {
          // The level is compared as text, so an answer of "none" or of another level just leads
          // to another poll.
          const auto f = op->Ask("sensordiag - 3000", 10s);
          return f.size() >= 2 && f[1] == std::to_string(level);
        },
        30s);
  }

  // Odom comes and the wheels follow cmd_vel, whatever the board does.
  void ExpectTheRobotServed(double v) {
    // A command sent before the endpoints match could be lost, so matching comes first. `v` must
    // not be zero, or the wait for a moving wheel could not succeed.
    ASSERT_TRUE(op->Matched("-"));
    EXPECT_TRUE(op->NextOdometry("-", 5000).has_value());
    op->Drive("-", v, 0.0);
    EXPECT_TRUE(Eventually([&] { return sim.ActiveVelocity(0) != 0; }));
    op->Drive("-", 0.0, 0.0);
    EXPECT_TRUE(Eventually([&] { return sim.ActiveVelocity(0) == 0; }));
  }

  std::string directory, control;
  // Declared before the daemon, so it outlives the process that is given its port.
  RcmSim::SimulatedRcm sim;
  std::unique_ptr<NetworkNamespace> network;
  std::unique_ptr<ChildProcess> daemon;
  std::unique_ptr<DdsOperator> op;
};

TEST_F(RovikdSensors, PublishesTheReadingsTheirRangesAndFrames) {
  Start(kBoard, {"--ir-calibration", CalibrationFile()});
  const auto raw = op->Ask("irraw - 10000");
  ASSERT_EQ(raw.size(), 7u) << raw.at(1);
  EXPECT_EQ(raw[1], "sensor");
  EXPECT_EQ(raw[2], "3");
  EXPECT_EQ(raw[3], "3");
  EXPECT_EQ(std::vector<std::string>(raw.begin() + 4, raw.end()),
            (std::vector<std::string>{"20", "40", "200"}));

  // 40 lies halfway between 20 and 60, so its range is halfway between 0.30 and 0.15, which is
  // 0.225.
  const double expected[] = {0.30, 0.225, 0.05};  // on the table, between points, at its end
  for (int i = 0; i < 3; ++i) {
    const auto range = op->Ask("range - " + std::to_string(i) + " 10000");
    ASSERT_EQ(range.size(), 7u) << range.at(1);
    EXPECT_EQ(range[1], "ir_" + std::to_string(i));
    EXPECT_EQ(range[2], "1");  // INFRARED
    EXPECT_NEAR(Number(range, 3), 0.30, 1e-6);
    EXPECT_NEAR(Number(range, 4), 0.04, 1e-6);
    EXPECT_NEAR(Number(range, 5), 0.30, 1e-6);
    EXPECT_NEAR(Number(range, 6), expected[i], 1e-6) << "ir/" << i;
  }

  // Sent once at start; a reader that comes later still gets it.
  const auto frames = op->Ask("tfstatic - 10000");
  // After the word and the count come six fields a frame: parent, child, x, y, and z and w of the
  // rotation. The third frame thus starts at 2 + 2 * 6 = 14, and its child name is field 15.
  ASSERT_EQ(frames.size(), 2u + 3 * 6) << frames.at(1);
  EXPECT_EQ(frames[1], "3");
  EXPECT_EQ(frames[2], "base_link");
  EXPECT_EQ(frames[3], "ir_0");
  EXPECT_NEAR(Number(frames, 4), 0.10, 1e-9);
  EXPECT_NEAR(Number(frames, 5), 0.05, 1e-9);
  // A yaw of 0.50 about z is the quaternion with z = sin(0.50 / 2) and w = cos(0.50 / 2).
  EXPECT_NEAR(Number(frames, 6), std::sin(0.25), 1e-6);
  EXPECT_NEAR(Number(frames, 7), std::cos(0.25), 1e-6);
  EXPECT_EQ(frames[15], "ir_2");

  ASSERT_TRUE(DiagnosticsReach(0));
  ExpectTheRobotServed(0.2);
}

TEST_F(RovikdSensors, ASilentBoardWarnsAndLeavesTheRobotAlone) {
  Start(std::string(kBoard) + ":silent", {});
  ASSERT_TRUE(DiagnosticsReach(1));
  EXPECT_EQ(op->Ask("irraw - 1000").at(1), "none");
  ExpectTheRobotServed(0.2);
}

TEST_F(RovikdSensors, ABoardUnpluggedIsAnErrorUntilItIsBack) {
  Start(kBoard, {"--sensor-rate", "10"});
  ASSERT_EQ(op->Ask("irraw - 10000").size(), 7u);
  // No calibration, no ranges.
  EXPECT_EQ(op->Ask("range - 0 1000").at(1), "none");

  ASSERT_EQ(SensorBoardSim::SendControl(control, "remove 0"), "ok");
  // The error level shows that rovikd has noticed the loss; only after that must no more readings
  // come.
  ASSERT_TRUE(DiagnosticsReach(2));
  EXPECT_EQ(op->Ask("irraw - 1000").at(1), "none") << "a reading while the board was gone";
  ExpectTheRobotServed(0.2);

  ASSERT_EQ(SensorBoardSim::SendControl(control, "add 0"), "ok");
  EXPECT_EQ(op->Ask("irraw - 10000").size(), 7u);
  EXPECT_TRUE(DiagnosticsReach(0));
  EXPECT_TRUE(daemon->WaitForErrors("sensor board: back, reading", 10s)) << daemon->Errors();
}

}  // namespace
}  // namespace RovikdTest
