// A driver bound to a simulated controller on a pseudo-terminal: the fixture
// of every test that goes through the real serial code.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "RcmSim/SimulatedRcm.h"
#include "RovikDrive/RCMotion.h"

// Why the tests that hang the line up are skipped where the client cannot see it.
inline constexpr char kHangUpsUnseen[] =
    "a hang-up does not reach this client as a failed read (Wine's ReadFile spins on a hung-up "
    "line); ComPortCallsTest covers failing reads on Windows";

// Time stands still unless a test moves it, so encoders hold the values set.
inline RcmSim::Options ManualClock() {
  RcmSim::Options options;
  options.manualClock = true;
  return options;
}

class SimulatedRobot : public ::testing::Test {
 protected:
  explicit SimulatedRobot(RcmSim::Options options = ManualClock())
      : sim(options), motion(std::make_unique<RovikSerialWrapper::RCMotion>()) {}

  void SetUp() override {
    testing::internal::CaptureStdout();
    const bool bound = motion->RCMInit(sim.PortPath().c_str());
    const std::string said = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(bound) << said << motion->OpenFailureReason();
    ASSERT_EQ(said, "");
  }

  void TearDown() override {
    motion.reset();
    EXPECT_TRUE(sim.Faults().empty()) << "first fault: " << sim.Faults().front();
  }

  RcmSim::SimulatedRcm sim;
  std::unique_ptr<RovikSerialWrapper::RCMotion> motion;
};
