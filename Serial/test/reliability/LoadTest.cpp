// Load: eight caller threads and two odometers at period 0 share two driver
// objects on two simulated controllers. By default every exchange in the
// process holds the one command lock, so however the threads meet, no packet
// may be broken or lost and no two exchanges may overlap in time, on either
// port. With a lock per object, exchanges on the two ports may overlap, but
// never two on one port.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "LoadScale.h"
#include "RcmSim/SimulatedRcm.h"
#include "RovikDrive/RCMotion.h"

namespace {

using RovikSerialWrapper::RCMotion;
using Clock = std::chrono::steady_clock;

constexpr std::uint8_t kReadPosition = 0x1D;  // the odometer's query; the callers never send it
constexpr int kCallers = 8;
constexpr auto kTimeLimit = std::chrono::seconds(40);

struct Operation {
  const char* name;
  int exchanges;
  std::function<void(RCMotion&, int)> call;
};

// Commands and queries in a mix, none of them the odometer's position query,
// so each port's other packets are exactly the callers' exchanges.
const std::vector<Operation>& Operations() {
  static const std::vector<Operation> operations = {
      {"WheelUpdate", 2, [](RCMotion& m, int) { m.WheelUpdate(); }},
      {"EncoderVelocity", 2,
       [](RCMotion& m, int) {
         std::int32_t right = 0;
         std::int32_t left = 0;
         m.EncoderVelocity(right, left);
       }},
      {"Move", 6, [](RCMotion& m, int i) { m.Move(0.01 * (i % 50), 0.02 * (i % 30 - 15)); }},
      {"WheelSetPower", 2,
       [](RCMotion& m, int i) { m.WheelSetPower(static_cast<std::uint16_t>(i)); }},
      {"Velocity", 2,
       [](RCMotion& m, int) {
         double v = 0;
         double w = 0;
         m.Velocity(v, w);
       }},
      {"RWheelSetVelocity", 3,
       [](RCMotion& m, int i) { m.RWheelSetVelocity(static_cast<std::uint32_t>(i * 977)); }},
      {"LeftWheel", 5, [](RCMotion& m, int i) { m.LeftWheel(0.001 * (i % 400) - 0.2); }},
      {"Position", 0,
       [](RCMotion& m, int) {
         double x = 0;
         double y = 0;
         double theta = 0;
         m.Position(x, y, theta);
       }},
  };
  return operations;
}

double Microseconds(Clock::duration d) {
  return std::chrono::duration<double, std::micro>(d).count();
}

// Counts the exchanges that began before the previous one's reply started;
// `first` describes the first of them.
std::size_t Overlaps(std::vector<RcmSim::SimulatedRcm::Timing> all, std::string& first) {
  std::sort(all.begin(), all.end(),
            [](const auto& a, const auto& b) { return a.firstByte < b.firstByte; });
  std::size_t overlaps = 0;
  for (std::size_t i = 1; i < all.size(); ++i) {
    if (all[i].firstByte < all[i - 1].replyStarted) {
      if (overlaps++ == 0) {
        first = "exchange " + std::to_string(i) + " began " +
                std::to_string(Microseconds(all[i - 1].replyStarted - all[i].firstByte)) +
                " us before the previous one's reply";
      }
    }
  }
  return overlaps;
}

class Load : public ::testing::TestWithParam<bool> {};

TEST_P(Load, EightCallersAndTwoOdometersOnTwoPortsNeverBreakAPacket) {
  const bool ownLock = GetParam();
  const std::size_t wanted = ReliabilityLoadExchanges();
  RcmSim::SimulatedRcm sims[2];
  std::unique_ptr<RCMotion> motions[2];
  for (int i = 0; i < 2; ++i) {
    motions[i] = std::make_unique<RCMotion>();
    motions[i]->SetOwnLock(ownLock);
    ASSERT_TRUE(motions[i]->RCMInit(sims[i].PortPath().c_str()));
    motions[i]->WheelInit();
    sims[i].ClearPackets();
  }
  for (auto& motion : motions) motion->OdometryInit(2000);  // a period of 0

  std::atomic<bool> enough{false};
  std::atomic<std::uint64_t> callerExchanges[2] = {};
  const auto deadline = Clock::now() + kTimeLimit;
  std::vector<std::thread> callers;
  for (int t = 0; t < kCallers; ++t) {
    callers.emplace_back([&, t] {
      const int port = t % 2;
      const auto& operations = Operations();
      for (int i = 0; !enough.load(); ++i) {
        const Operation& op = operations[(3 * t + i) % operations.size()];
        op.call(*motions[port], i);
        callerExchanges[port] += static_cast<std::uint64_t>(op.exchanges);
        if (i % 32 == 0 &&
            (sims[0].PacketCount() + sims[1].PacketCount() >= wanted || Clock::now() > deadline)) {
          enough.store(true);
        }
      }
    });
  }
  // The lock may change at any time: port 0's object keeps switching, and its
  // exchanges must still never overlap.
  std::thread switcher;
  if (ownLock) {
    switcher = std::thread([&] {
      for (int i = 0; !enough.load(); ++i) {
        motions[0]->SetOwnLock(i % 2 == 0);
        std::this_thread::sleep_for(std::chrono::microseconds(500));
      }
    });
  }
  for (std::thread& caller : callers) caller.join();
  if (switcher.joinable()) switcher.join();
  // Destruction stops the odometers, so every recorded exchange is complete.
  for (auto& motion : motions) motion.reset();

  std::vector<RcmSim::SimulatedRcm::Timing> all;
  std::size_t total = 0;
  for (int port = 0; port < 2; ++port) {
    const auto faults = sims[port].Faults();
    EXPECT_TRUE(faults.empty()) << "port " << port << ", " << faults.size()
                                << " faults, the first: " << faults.front();
    const auto packets = sims[port].Packets();
    total += packets.size();
    std::uint64_t fromCallers = 0;
    int odometerAxis = 0;
    std::size_t odometerOutOfOrder = 0;
    for (const auto& packet : packets) {
      if (packet[3] != kReadPosition) {
        ++fromCallers;
        continue;
      }
      // The odometer asks for the right encoder, then the left, pass after pass.
      if (packet[0] != odometerAxis) ++odometerOutOfOrder;
      odometerAxis = 1 - odometerAxis;
    }
    EXPECT_EQ(fromCallers, callerExchanges[port].load())
        << "port " << port << ": the simulator saw other than the callers' exchanges";
    EXPECT_EQ(odometerOutOfOrder, 0u) << "port " << port;
    const auto timings = sims[port].Timings();
    all.insert(all.end(), timings.begin(), timings.end());
    // One exchange at a time on a port: no packet's first byte comes between
    // another's first byte and the start of its reply.
    std::string first;
    EXPECT_EQ(Overlaps(timings, first), 0u) << "port " << port << ": " << first;
  }
  EXPECT_GE(total, wanted) << "the time limit came first";
  if (ownLock) return;
  // The one lock of the process: not even on different ports.
  std::string first;
  EXPECT_EQ(Overlaps(all, first), 0u) << "across the ports: " << first;
}

INSTANTIATE_TEST_SUITE_P(Locks, Load, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& own) {
                           return own.param ? "OwnLockPerObject" : "OneLockForTheProcess";
                         });

}  // namespace
