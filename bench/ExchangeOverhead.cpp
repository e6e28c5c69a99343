// Exchanges per second of RCMotion over the pseudo-terminal against the
// simulated controller, beside a baseline that writes the same packets and
// reads the same replies with plain system calls on the same line to the same
// simulator. The two take turns call by call, so whatever the machine does
// meanwhile falls on both alike; each call is timed on its own.
#include <RovikDrive/RCMotion.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "PlainLine.h"
#include "RcmSim/SimulatedRcm.h"
#include "TakeTurns.h"

namespace {

using Clock = std::chrono::steady_clock;
using RovikSerialWrapper::RCMotion;

constexpr int kWarmUpCalls = 500;
constexpr int kCalls = 20000;  // of each side; each call is two exchanges

struct Exchange {
  std::vector<std::uint8_t> packet;
  std::size_t replySize;
};

struct Workload {
  const char* name;
  const char* bytes;  // out / back per exchange
  std::function<void(RCMotion&)> call;
  std::vector<Exchange> exchanges;  // what one call puts on the wire
};

// The sides of Bench::TakeTurns.
constexpr int kLibrary = 0;
constexpr int kBaseline = 1;

void Baseline(int fd, const Workload& work) {
  std::uint8_t reply[8];
  for (const Exchange& e : work.exchanges) {
    if (!Bench::PlainExchange(fd, e.packet.data(), e.packet.size(), reply, e.replySize)) {
      throw std::runtime_error("the baseline's line failed");
    }
  }
}

Bench::TurnTimes Run(RcmSim::SimulatedRcm& sim, RCMotion& motion, int fd, const Workload& work,
                     int calls) {
  const Bench::TurnTimes spent = Bench::TakeTurns(calls, [&](int side) {
    if (side == kLibrary) {
      work.call(motion);
    } else {
      Baseline(fd, work);
    }
  });
  // Both sides put the same well-formed packets on the wire, call after call.
  const auto packets = sim.Packets();
  const std::size_t expected = 2 * static_cast<std::size_t>(calls) * work.exchanges.size();
  if (packets.size() != expected || !sim.Faults().empty()) {
    throw std::runtime_error(std::string(work.name) + ": the simulator saw " +
                             std::to_string(packets.size()) + " packets, not " +
                             std::to_string(expected) + ", or faults");
  }
  for (std::size_t i = 0; i < packets.size(); ++i) {
    if (packets[i] != work.exchanges[i % work.exchanges.size()].packet) {
      throw std::runtime_error(std::string(work.name) + ": packet " + std::to_string(i) +
                               " is not the expected one");
    }
  }
  sim.ClearPackets();
  return spent;
}

double PerSecond(const Workload& work, Clock::duration spent) {
  return kCalls * static_cast<double>(work.exchanges.size()) /
         std::chrono::duration<double>(spent).count();
}

}  // namespace

int main() {
  std::int32_t right = 0;
  std::int32_t left = 0;
  const std::vector<Workload> workloads = {
      {"command (WheelUpdate)",
       "4 / 2",
       [](RCMotion& m) { m.WheelUpdate(); },
       {{{0x01, 0xE5, 0x00, 0x1A}, 2}, {{0x00, 0xE6, 0x00, 0x1A}, 2}}},
      {"query (EncoderPosition)",
       "4 / 6",
       [&](RCMotion& m) { m.EncoderPosition(right, left); },
       {{{0x00, 0xE3, 0x00, 0x1D}, 6}, {{0x01, 0xE2, 0x00, 0x1D}, 6}}},
  };

  std::printf(
      "Exchange overhead: RCMotion against plain write/read system calls on the same line to\n"
      "the same simulated RCM, taking turns call by call; %d calls (%d exchanges) each side\n\n",
      kCalls, 2 * kCalls);
  std::printf(
      "| exchange                | bytes out / back | baseline (1/s) | RCMotion (1/s) | "
      "baseline (us) | RCMotion (us) | ratio |\n");
  std::printf(
      "|-------------------------|-----------------:|---------------:|---------------:|"
      "--------------:|--------------:|------:|\n");
  for (const Workload& work : workloads) {
    RcmSim::SimulatedRcm sim;
    RCMotion motion;
    if (!motion.RCMInit(sim.PortPath().c_str())) throw std::runtime_error("RCMInit failed");
    // Every descriptor on the line reads and writes the one terminal the driver has open.
    const int fd = Bench::DescriptorOpenOn(sim.PortPath());
    if (fd < 0) throw std::runtime_error("no descriptor open on " + sim.PortPath());
    Run(sim, motion, fd, work, kWarmUpCalls);
    const Bench::TurnTimes spent = Run(sim, motion, fd, work, kCalls);
    const double lib = PerSecond(work, spent[kLibrary]);
    const double base = PerSecond(work, spent[kBaseline]);
    std::printf("| %-23s | %16s | %14.0f | %14.0f | %13.1f | %13.1f | %5.3f |\n", work.name,
                work.bytes, base, lib, 1e6 / base, 1e6 / lib, lib / base);
  }
  std::printf("\nGoal: ratio >= 0.95\n");
  return 0;
}
