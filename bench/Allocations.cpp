// Heap allocations per exchange, per Move and per odometer pass in the steady
// state, counted per thread by the replaced global operator new, so the
// simulator's own allocations (on its threads) stay out of the figures.
#include <RovikDrive/RCMotion.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "CountingAllocator.h"
#include "RcmSim/SimulatedRcm.h"
#include "ThreadTasks.h"

namespace {

using RovikSerialWrapper::RCMotion;

constexpr int kCalls = 2000;      // measured calls of each operation
constexpr int kWarmUpCalls = 50;  // first calls, which may set up what lasts

struct Operation {
  const char* name;
  int exchanges;  // per call
  std::function<void(RCMotion&, int)> call;
};

void PrintRow(const char* what, double calls, double exchanges, std::uint64_t allocations) {
  const auto made = static_cast<double>(allocations);
  std::printf("| %-28s | %7.0f | %9.0f | %11llu | %8.3f |", what, calls, exchanges,
              static_cast<unsigned long long>(allocations), made / calls);
  if (exchanges > 0) {
    std::printf(" %12.3f |\n", made / exchanges);
  } else {
    std::printf(" %12s |\n", "-");
  }
}

}  // namespace

int main() {
  RovikSerialWrapper::EncoderCount right = 0;
  RovikSerialWrapper::EncoderCount left = 0;
  double a = 0;
  double b = 0;
  double c = 0;
  const std::vector<Operation> operations = {
      {"WheelUpdate (command)", 2, [](RCMotion& m, int) { m.WheelUpdate(); }},
      {"EncoderPosition (query)", 2, [&](RCMotion& m, int) { m.EncoderPosition(right, left); }},
      {"RWheelSetVelocity", 3,
       [](RCMotion& m, int i) { m.RWheelSetVelocity(static_cast<std::uint32_t>(i)); }},
      // Within and beyond the speed limit, so the scaling path runs as well.
      {"Move", 6, [](RCMotion& m, int i) { m.Move(0.001 * (i % 3000), 0.01 * (i % 700 - 350)); }},
      {"LeftWheel", 5, [](RCMotion& m, int i) { m.LeftWheel(0.002 * (i % 1000) - 1.0); }},
      {"Velocity", 2, [&](RCMotion& m, int) { m.Velocity(a, b); }},
      {"Position (odometer running)", 0, [&](RCMotion& m, int) { m.Position(a, b, c); }},
      // With a reply time-out the exchange also drops stale input and polls.
      {"EncoderPosition, time-out", 2,
       [&](RCMotion& m, int) {
         m.SetReplyTimeout(1000);
         m.EncoderPosition(right, left);
         m.SetReplyTimeout(0);
       }},
      // The reply check and the call's outcome read as well.
      {"EncoderPosition, reply check", 2,
       [&](RCMotion& m, int) {
         m.SetReplyCheck(true);
         m.EncoderPosition(right, left);
         static_cast<void>(RCMotion::LastCall());
         m.SetReplyCheck(false);
       }},
      {"Statistics", 0, [](RCMotion& m, int) { static_cast<void>(m.Statistics()); }},
  };

  RcmSim::SimulatedRcm sim;
  const pid_t self = Bench::ThisThread();
  const std::uint64_t beforeInit = Bench::AllocationsBy(self);
  const auto owned = std::make_unique<RCMotion>();
  RCMotion& motion = *owned;
  if (!motion.RCMInit(sim.PortPath().c_str())) return 1;
  motion.WheelInit();
  const std::uint64_t initAllocations = Bench::AllocationsBy(self) - beforeInit;

  const std::set<pid_t> threadsBefore = Bench::ThreadIds();
  const std::uint64_t beforeStart = Bench::AllocationsBy(self);
  // A rate above 1000 gives a period of 0: passes back to back, as many as can be.
  motion.OdometryInit(2000);
  const std::uint64_t startAllocations = Bench::AllocationsBy(self) - beforeStart;
  const auto odometer = Bench::AddedThread(threadsBefore, Bench::ThreadIds());
  if (!odometer) throw std::runtime_error("cannot tell the odometer's thread");
  // The counter must see the library's allocations: starting an odometer makes one.
  if (startAllocations == 0) throw std::runtime_error("allocations in the library go uncounted");

  std::printf(
      "Allocations: operator new calls by the calling thread and by the odometer's thread;\n"
      "%d calls of each operation after %d to warm up, the odometer running at period 0\n\n",
      kCalls, kWarmUpCalls);
  std::printf(
      "| operation                    |   calls | exchanges | allocations | per call | "
      "per exchange |\n");
  std::printf(
      "|------------------------------|--------:|----------:|------------:|---------:|"
      "-------------:|\n");
  for (const Operation& op : operations) {
    for (int i = 0; i < kWarmUpCalls; ++i) op.call(motion, i);
    const std::uint64_t before = Bench::AllocationsBy(self);
    for (int i = 0; i < kCalls; ++i) op.call(motion, i);
    const std::uint64_t made = Bench::AllocationsBy(self) - before;
    PrintRow(op.name, kCalls, double{kCalls} * op.exchanges, made);
  }

  // The odometer alone on the line: its passes are the simulator's packets, two each.
  sim.ClearPackets();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const std::size_t packetsBefore = sim.PacketCount();
  const std::uint64_t odometerBefore = Bench::AllocationsBy(*odometer);
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const std::uint64_t odometerMade = Bench::AllocationsBy(*odometer) - odometerBefore;
  const auto exchanges = static_cast<double>(sim.PacketCount() - packetsBefore);
  PrintRow("odometer pass", exchanges / 2, exchanges, odometerMade);

  std::printf(
      "\nOnce, not in the steady state: construction, RCMInit and WheelInit %llu, OdometryInit "
      "%llu\n",
      static_cast<unsigned long long>(initAllocations),
      static_cast<unsigned long long>(startAllocations));
  std::printf("Goal: 0 per exchange, per Move and per odometer pass\n");
  if (!sim.Faults().empty()) {
    std::printf("The simulator saw faults: %s\n", sim.Faults().front().c_str());
    return 1;
  }
  return 0;
}
