// rovikd's CPU time beside a minimal daemon doing the same job: a cmd_vel
// reader calling Move and an odometer at 20 Hz written to odom. Both run at
// once, each on a simulated controller of its own (in this process, so the
// simulators' time is not counted), each sent cmd_vel at 20 Hz and read on
// odom. Blocks of a few seconds measure one process, then the other, the
// order swapped every round, so a change in the machine's load falls on both.
// As root Cyclone runs in a namespace this benchmark makes; otherwise it is
// held to this machine's loopback by unicast.
#include <time.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "RcmSim/SimulatedRcm.h"
#include "RosMessages.h"
#include "RovikdDds.h"
#include "TestSupport/ChildProcess.h"
#include "TestSupport/NetworkNamespaces.h"
#include "UpdateClock.h"
#include "dds/dds.h"

namespace {

using Bench::Clock;
using Bench::Participant;
using Bench::Percentile;
using namespace std::chrono_literals;

constexpr double kRate = 20.0;  // Hz, of the odometer and of the commands alike
constexpr int kRounds = 6;
constexpr auto kBlock = 5s;
constexpr auto kWarmUp = 3s;
constexpr double kGoal = 1.2;  // rovikd's CPU over the minimal daemon's, at most
constexpr dds_domainid_t kRovikdDomain = 73, kMinimalDomain = 74;

// The whole process's CPU time, every thread's, ended ones included. Finer
// than /proc/PID/stat's clock ticks (10 ms), which a few ms/s over a block
// would leave at a handful of ticks.
double CpuMs(pid_t pid) {
  clockid_t clock;
  timespec now{};
  if (clock_getcpuclockid(pid, &clock) != 0 || clock_gettime(clock, &now) != 0) {
    throw std::runtime_error("cannot read the CPU time of process " + std::to_string(pid));
  }
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// CPU milliseconds per second of `pid` over one block.
double CpuPerSecond(pid_t pid) {
  const double cpuBefore = CpuMs(pid);
  const auto before = Clock::now();
  std::this_thread::sleep_for(kBlock);
  const double cpu = CpuMs(pid) - cpuBefore;
  return cpu / std::chrono::duration<double>(Clock::now() - before).count();
}

// One daemon on its simulator, and this process's ends of its topics.
struct Served {
  RcmSim::SimulatedRcm sim;
  std::unique_ptr<TestSupport::ChildProcess> daemon;
  std::unique_ptr<Participant> participant;
  dds_entity_t cmdVel = 0, odom = 0;
};

void Start(Served& side, const std::vector<std::string>& command, const std::string& ns,
           const std::string& environment, dds_domainid_t domain) {
  side.daemon = std::make_unique<TestSupport::ChildProcess>(
      command, ns,
      std::vector<std::string>{environment, "ROS_DOMAIN_ID=" + std::to_string(domain)});
  if (!side.daemon->WaitForErrors("started:", 60s)) {
    throw std::runtime_error(command[0] + " did not start: " + side.daemon->Errors());
  }
}

// cmd_vel to both at kRate, and both odoms taken, until `stop`.
void Stream(const std::array<Served*, 2>& sides, const std::atomic<bool>& stop) {
  nav_msgs_msg_dds__Odometry_* odom = nav_msgs_msg_dds__Odometry___alloc();
  void* samples[1] = {odom};
  dds_sample_info_t info;
  const auto period = std::chrono::duration_cast<Clock::duration>(1s / kRate);
  auto next = Clock::now();
  for (int i = 0; !stop; ++i) {
    geometry_msgs_msg_dds__Twist_ twist{};
    twist.linear.x = i % 2 == 0 ? 0.1 : 0.2;
    for (Served* side : sides) {
      dds_write(side->cmdVel, &twist);
      while (dds_take(side->odom, samples, &info, 1, 1) > 0) {
      }
    }
    next += period;
    std::this_thread::sleep_until(next);
  }
  nav_msgs_msg_dds__Odometry__free(odom, DDS_FREE_ALL);
}

}  // namespace

int main() {
  try {
    std::unique_ptr<TestSupport::NetworkNamespace> loopback;
    std::string ns, environment = Bench::kHostLoopback, network = "this machine's loopback";
    const std::string unavailable = TestSupport::NamespacesUnavailable(Bench::kNamespacePrefix);
    if (unavailable.empty()) {
      loopback = std::make_unique<TestSupport::NetworkNamespace>("cpu", Bench::kNamespacePrefix);
      loopback->LoopbackMulticast();
      ns = loopback->Name();
      environment = Bench::CycloneOn("lo");
      network = "a namespace's loopback";
    }
    Served rovikd, minimal;
    const std::string rate = std::to_string(kRate);
    Start(rovikd,
          {ROVIKD, "--dds", "--port", rovikd.sim.PortPath(), "--cmd-timeout", "5", "--rate", rate},
          ns, environment, kRovikdDomain);
    Start(minimal, {MINIMAL_DAEMON, minimal.sim.PortPath(), rate}, ns, environment, kMinimalDomain);
    Bench::InNamespace in(ns);
    Bench::PutEnvironment(environment);
    for (Served* side : {&rovikd, &minimal}) {
      side->participant =
          std::make_unique<Participant>(side == &rovikd ? kRovikdDomain : kMinimalDomain);
      side->cmdVel = side->participant->Writer("rt/cmd_vel", &geometry_msgs_msg_dds__Twist__desc);
      side->odom = side->participant->Reader("rt/odom", &nav_msgs_msg_dds__Odometry__desc);
      if (!Participant::Matched(side->cmdVel, side->odom)) {
        throw std::runtime_error("a daemon was not discovered");
      }
    }
    std::atomic<bool> stop{false};
    std::thread stream([&] { Stream({&rovikd, &minimal}, stop); });
    // Ends the stream on every way out, a failed reading included.
    struct Joined {
      std::atomic<bool>& stop;
      std::thread& thread;
      ~Joined() {
        stop = true;
        thread.join();
      }
    } joined{stop, stream};
    std::this_thread::sleep_for(kWarmUp);

    std::printf(
        "rovikd CPU beside a minimal daemon (cmd_vel reader calling Move, odometer to odom),\n"
        "both at %g Hz with cmd_vel at %g Hz, over %s; %d rounds of one\n"
        "%lld s block for each, in turn\n",
        kRate, kRate, network.c_str(), kRounds, static_cast<long long>(kBlock.count()));
    std::printf("  %5s  %14s  %14s  %7s\n", "round", "rovikd", "minimal", "ratio");
    std::vector<double> ratios;
    for (int round = 0; round < kRounds; ++round) {
      double rovikdCpu = 0, minimalCpu = 0;
      if (round % 2 == 0) {
        rovikdCpu = CpuPerSecond(rovikd.daemon->Pid());
        minimalCpu = CpuPerSecond(minimal.daemon->Pid());
      } else {
        minimalCpu = CpuPerSecond(minimal.daemon->Pid());
        rovikdCpu = CpuPerSecond(rovikd.daemon->Pid());
      }
      ratios.push_back(rovikdCpu / minimalCpu);
      std::printf("  %5d  %9.2f ms/s  %9.2f ms/s  %6.2fx\n", round + 1, rovikdCpu, minimalCpu,
                  ratios.back());
    }
    const auto [lowest, highest] = std::minmax_element(ratios.begin(), ratios.end());
    const double median = Percentile(ratios, 0.5);
    std::printf("  ratio median %.2fx, range %.2f - %.2fx; goal at most %.1fx: %s\n", median,
                *lowest, *highest, kGoal, median <= kGoal ? "met" : "not met");
  } catch (const std::exception& error) {
    std::fprintf(stderr, "rovikd-cpu: %s\n", error.what());
    return 1;
  }
  return 0;
}
