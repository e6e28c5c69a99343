// What a reply time-out costs an exchange: one RCMotion on one line to the
// simulated RCM, taking turns call by call between no limit (the default) and
// a limit of one second, so whatever the machine does meanwhile falls on both
// alike. With a limit each exchange drops stale input and polls before reading.
#include <RovikDrive/RCMotion.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <stdexcept>
#include <vector>

#include "RcmSim/SimulatedRcm.h"
#include "TakeTurns.h"

namespace {

using RovikSerialWrapper::RCMotion;

constexpr int kWarmUpCalls = 500;
constexpr int kCalls = 20000;  // of each side; each call is two exchanges

struct Workload {
  const char* name;
  std::function<void(RCMotion&)> call;
};

// The sides of Bench::TakeTurns.
constexpr int kLimited = 0;
constexpr int kNoLimit = 1;

}  // namespace

int main() {
  RovikSerialWrapper::EncoderCount right = 0;
  RovikSerialWrapper::EncoderCount left = 0;
  const std::vector<Workload> workloads = {
      {"command (WheelUpdate)", [](RCMotion& m) { m.WheelUpdate(); }},
      {"query (EncoderPosition)", [&](RCMotion& m) { m.EncoderPosition(right, left); }},
  };
  std::printf(
      "Reply time-out cost: one exchange's round trip with no limit and with a limit of 1000 ms,\n"
      "taking turns call by call on the same line; %d calls (%d exchanges) each side\n\n",
      kCalls, 2 * kCalls);
  std::printf(
      "| exchange                | no limit (1/s) | limit set (1/s) | no limit (us) | "
      "limit set (us) | ratio |\n");
  std::printf(
      "|-------------------------|---------------:|----------------:|--------------:|"
      "---------------:|------:|\n");
  for (const Workload& work : workloads) {
    RcmSim::SimulatedRcm sim;
    RCMotion motion;
    if (!motion.RCMInit(sim.PortPath().c_str())) throw std::runtime_error("RCMInit failed");
    const auto setLimit = [&](int side) { motion.SetReplyTimeout(side == kLimited ? 1000 : 0); };
    const auto call = [&](int) { work.call(motion); };
    Bench::TakeTurns(kWarmUpCalls, setLimit, call);
    const Bench::TurnTimes spent = Bench::TakeTurns(kCalls, setLimit, call);
    const auto stats = motion.Statistics();
    if (stats.failures != 0 || !sim.Faults().empty())
      throw std::runtime_error("exchanges failed on the simulated line");
    const double perSecond[2] = {
        2.0 * kCalls / std::chrono::duration<double>(spent[kNoLimit]).count(),
        2.0 * kCalls / std::chrono::duration<double>(spent[kLimited]).count()};
    std::printf("| %-23s | %14.0f | %15.0f | %13.1f | %14.1f | %5.3f |\n", work.name, perSecond[0],
                perSecond[1], 1e6 / perSecond[0], 1e6 / perSecond[1], perSecond[1] / perSecond[0]);
  }
  std::printf("\nGoal: ratio >= 0.95 (the limit costs nothing measurable)\n");
  return 0;
}
