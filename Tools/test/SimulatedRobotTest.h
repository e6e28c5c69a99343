// What the tool's tests against a simulated robot control module share, on
// Linux and under Wine: a simulator per test and the checks on what it saw.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "RcmSim/SimulatedRcm.h"
#include "ToolOutput.h"

namespace RovikctlTest {

constexpr std::uint8_t kSetVelocity = 0x11;
constexpr std::uint8_t kUpdate = 0x1A;

inline std::int32_t WireVelocity(double metresPerSecond) {
  return static_cast<std::int32_t>(RcmSim::SimulatedRcm::kVelocityScale * metresPerSecond);
}

// The wheels stand still and have no drive power.
inline ::testing::AssertionResult WheelsStopped(const RcmSim::SimulatedRcm& sim) {
  for (int axis = 0; axis < 2; ++axis) {
    if (sim.ActiveVelocity(axis) != 0 || sim.Power(axis) != 0) {
      return ::testing::AssertionFailure()
             << "axis " << axis << ": active velocity " << sim.ActiveVelocity(axis) << ", power "
             << sim.Power(axis);
    }
  }
  return ::testing::AssertionSuccess();
}

// Each test gets its own simulator, which must have seen no malformed packet.
class SimulatedRobotTest : public ::testing::Test {
 protected:
  void TearDown() override {
    EXPECT_TRUE(sim.Faults().empty()) << "first fault: " << sim.Faults().front();
  }

  // The arguments with --port naming the simulator's line put first.
  std::vector<std::string> OnPort(std::vector<std::string> arguments) const {
    arguments.insert(arguments.begin(), {"--port", sim.PortPath()});
    return arguments;
  }

  RcmSim::SimulatedRcm sim;
};

}  // namespace RovikctlTest
