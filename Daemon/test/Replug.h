// What the tests of a port that goes away and comes back share: the link that
// a test moves, and what the robot behind the new device must receive first.
#pragma once

#include <gtest/gtest.h>
#include <stdio.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "RcmSim/SimulatedRcm.h"
#include "TestSupport/TemporaryDirectory.h"

namespace ReplugTest {

using Packets = std::vector<std::vector<std::uint8_t>>;

// The robot's port as a symbolic link that a test moves, as udev moves
// /dev/serial/by-id/... when an adapter is plugged in again.
class PortLink {
 public:
  PortLink() : path((directory.Path() / "robot").string()) {}
  // Points the link at `sim` in one step, as a new device appears.
  void Plug(const RcmSim::SimulatedRcm& sim) {
    const std::string fresh = path + ".new";
    ASSERT_EQ(symlink(sim.PortPath().c_str(), fresh.c_str()), 0);
    ASSERT_EQ(rename(fresh.c_str(), path.c_str()), 0);
  }
  void Unplug() { ASSERT_EQ(unlink(path.c_str()), 0); }
  const std::string& Path() const { return path; }

 private:
  TestSupport::TemporaryDirectory directory{"rovikd-replug"};
  std::string path;
};

// "AXIS OPCODE DATA" in hex for each of `count` packets from `from`: "1 77 4cc0".
inline std::vector<std::string> Described(const Packets& packets, std::size_t from,
                                          std::size_t count) {
  std::vector<std::string> described;
  for (std::size_t i = from; i < from + count && i < packets.size(); ++i) {
    const auto& bytes = packets[i];
    char head[16];
    std::snprintf(head, sizeof head, "%x %02x%s", bytes.at(0), bytes.at(3),
                  bytes.size() > 4 ? " " : "");
    std::string text = head;
    for (std::size_t at = 4; at < bytes.size(); ++at) {
      char digits[4];
      std::snprintf(digits, sizeof digits, "%02x", bytes[at]);
      text += digits;
    }
    described.push_back(text);
  }
  return described;
}

// WheelKillPower as the wire carries it: drive power, velocity 0, power 0,
// update, each to the left axis (1) first.
inline const std::vector<std::string> kStopPackets = {"1 77 4cc0",     "0 77 4cc0", "1 11 00000000",
                                                      "0 11 00000000", "1 77 0000", "0 77 0000",
                                                      "1 1a",          "0 1a"};
constexpr std::uint8_t kInitReset = 0x39;  // WheelInit's first packet
constexpr std::size_t kInitPackets = 18;
constexpr std::uint8_t kSetVelocity = 0x11;
constexpr std::uint8_t kReadPosition = 0x1D;
constexpr std::uint8_t kReadVelocity = 0x1E;

// The packets that act on the wheels: without the encoder queries, which the
// odometer's thread makes between any others and which move nothing.
inline Packets Commands(const Packets& packets) {
  Packets commands;
  for (const auto& bytes : packets) {
    if (bytes.at(3) != kReadPosition && bytes.at(3) != kReadVelocity) commands.push_back(bytes);
  }
  return commands;
}

// Whether a packet sets a velocity other than 0: one the robot would drive on.
inline bool DrivesOn(const Packets& packets) {
  for (const auto& bytes : packets) {
    if (bytes.at(3) == kSetVelocity && (bytes.at(4) | bytes.at(5) | bytes.at(6) | bytes.at(7))) {
      return true;
    }
  }
  return false;
}

// The stop, then WheelInit, before any other command.
inline ::testing::AssertionResult StoppedFirstThenInitialised(const Packets& packets) {
  const Packets commands = Commands(packets);
  const std::vector<std::string> first = Described(commands, 0, kStopPackets.size());
  if (first != kStopPackets) {
    std::string got;
    for (const auto& packet : first) got += "\n  " + packet;
    return ::testing::AssertionFailure()
           << "the new robot's first commands are not the stop:" << got;
  }
  const std::size_t restored = kStopPackets.size() + kInitPackets;
  if (commands.size() < restored || commands[kStopPackets.size()].at(3) != kInitReset ||
      DrivesOn(Packets(commands.begin(), commands.begin() + restored))) {
    return ::testing::AssertionFailure() << "no WheelInit right after the stop";
  }
  return ::testing::AssertionSuccess();
}

}  // namespace ReplugTest
