// rovikd on the network: how long a cmd_vel takes from its write to the
// simulated controller receiving the last packet of the Move it causes
// (median and p99), beside a minimal daemon doing the same exchanges (a DDS
// reader that calls Move), command by command in turn, each with a simulator
// of its own; and how evenly odom comes at 20 and 100 Hz. As root it measures over a namespace's
// loopback and over a veth pair between two namespaces it makes; otherwise
// over this machine's loopback only, with Cyclone held to `lo` by unicast.
#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "RcmSim/SimulatedRcm.h"
#include "RosMessages.h"
#include "RovikdDds.h"
#include "TestSupport/ChildProcess.h"
#include "TestSupport/NetworkNamespaces.h"
#include "UpdateClock.h"
#include "dds/dds.h"

namespace {

using Clock = std::chrono::steady_clock;
using Bench::CycloneOn;
using Bench::InNamespace;
using Bench::kHostLoopback;
using Bench::kNamespacePrefix;
using Bench::MeanAndDeviation;
using Bench::MoveLatency;
using Bench::Participant;
using Bench::Percentile;
using Bench::Periods;
using Bench::PutEnvironment;
using Bench::Spread;
using Bench::UpdateClock;
using namespace std::chrono_literals;

constexpr int kCommands = 200;
constexpr int kOdomMessages = 200;
const double kOdomRates[] = {20, 100};
// Each daemon has a domain of its own, so both serve rt/cmd_vel side by side.
constexpr dds_domainid_t kRovikdDomain = 71, kMinimalDomain = 72;

// One network to measure over. The robot side is where rovikd or the echo runs as a child process;
// the operator side is where this process puts its own thread and its DDS participant.
struct Setup {
  std::string name;
  std::string robotNs, operatorNs;  // "" for this process's own
  std::string robotEnvironment, operatorEnvironment;
};

std::unique_ptr<TestSupport::ChildProcess> Start(const Setup& setup,
                                                 const std::vector<std::string>& command,
                                                 dds_domainid_t domain) {
  auto daemon = std::make_unique<TestSupport::ChildProcess>(
      command, setup.robotNs,
      std::vector<std::string>{setup.robotEnvironment, "ROS_DOMAIN_ID=" + std::to_string(domain)});
  if (!daemon->WaitForErrors("started:", 60s)) {
    throw std::runtime_error(command[0] + " did not start: " + daemon->Errors());
  }
  return daemon;
}

std::unique_ptr<TestSupport::ChildProcess> StartRovikd(const Setup& setup, const std::string& port,
                                                       double rate, dds_domainid_t domain = 0) {
  return Start(
      setup,
      {ROVIKD, "--dds", "--port", port, "--cmd-timeout", "5", "--rate", std::to_string(rate)},
      domain);
}

struct Figures {
  double median = 0, p99 = 0;
};

Figures Of(const std::vector<double>& latencies) {
  return {Percentile(latencies, 0.5), Percentile(latencies, 0.99)};
}

// One daemon with its simulator, and this process's writer of its cmd_vel.
struct Served {
  UpdateClock updates;
  std::unique_ptr<RcmSim::SimulatedRcm> sim;
  std::unique_ptr<TestSupport::ChildProcess> daemon;
  std::unique_ptr<Participant> participant;
  dds_entity_t cmdVel = 0;
  std::vector<double> latencies;
};

// rovikd and the minimal daemon, command by command in turn, the order
// swapped every command so that neither always goes first.
std::pair<Figures, Figures> CommandLatencies(const Setup& setup) {
  Served rovikd, minimal;
  rovikd.sim = std::make_unique<RcmSim::SimulatedRcm>(rovikd.updates.Options());
  minimal.sim = std::make_unique<RcmSim::SimulatedRcm>(minimal.updates.Options());
  rovikd.daemon = StartRovikd(setup, rovikd.sim->PortPath(), 20, kRovikdDomain);
  minimal.daemon = Start(setup, {MINIMAL_DAEMON, minimal.sim->PortPath(), "20"}, kMinimalDomain);
  InNamespace in(setup.operatorNs);
  PutEnvironment(setup.operatorEnvironment);
  for (auto* side : {&rovikd, &minimal}) {
    side->participant =
        std::make_unique<Participant>(side == &rovikd ? kRovikdDomain : kMinimalDomain);
    side->cmdVel = side->participant->Writer("rt/cmd_vel", &geometry_msgs_msg_dds__Twist__desc);
    const dds_entity_t odom =
        side->participant->Reader("rt/odom", &nav_msgs_msg_dds__Odometry__desc);
    if (!Participant::Matched(side->cmdVel, odom))
      throw std::runtime_error("a daemon not discovered");
  }
  for (int i = 0; i < kCommands; ++i) {
    geometry_msgs_msg_dds__Twist_ twist{};
    twist.linear.x = i % 2 == 0 ? 0.1 : 0.2;
    for (auto* side : i % 2 == 0 ? std::array<Served*, 2>{&rovikd, &minimal}
                                 : std::array<Served*, 2>{&minimal, &rovikd}) {
      side->latencies.push_back(
          MoveLatency(side->updates, [&] { dds_write(side->cmdVel, &twist); }));
      std::this_thread::sleep_for(20ms);
    }
  }
  return {Of(rovikd.latencies), Of(minimal.latencies)};
}

// Needs no Matched call: it writes nothing, and the first Take's 5 s also cover discovery.
void OdomJitter(const Setup& setup, double rate) {
  RcmSim::SimulatedRcm sim;
  auto daemon = StartRovikd(setup, sim.PortPath(), rate);
  InNamespace in(setup.operatorNs);
  PutEnvironment(setup.operatorEnvironment);
  Participant participant;
  const dds_entity_t odom = participant.Reader("rt/odom", &nav_msgs_msg_dds__Odometry__desc);
  // Odometry contains strings, for which dds_take allocates memory inside the sample. It is reused
  // for every message and freed once, contents and all, after the loop.
  nav_msgs_msg_dds__Odometry_* sample = nav_msgs_msg_dds__Odometry___alloc();
  std::vector<Clock::time_point> arrivals;
  while (arrivals.size() < kOdomMessages + 1) {
    if (!participant.Take(odom, sample, 5s)) throw std::runtime_error("no odom");
    arrivals.push_back(Clock::now());
  }
  nav_msgs_msg_dds__Odometry__free(sample, DDS_FREE_ALL);
  const std::vector<double> periods = Periods(arrivals);
  std::vector<double> deviations;
  // Measured from the nominal period, 50 ms at 20 Hz: a period of 53 ms deviates by 3 ms. The
  // standard deviation below is taken around the measured mean instead, so a steady error in the
  // rate shows in the p99 but not there.
  for (const double period : periods) deviations.push_back(std::abs(period - 1000.0 / rate));
  const Spread spread = MeanAndDeviation(periods);
  std::printf("  %-10s %5.0f Hz  %8.2f ms  %8.2f ms  %8.2f ms\n", setup.name.c_str(), rate,
              spread.mean, spread.deviation, Percentile(deviations, 0.99));
}

}  // namespace

int main() {
  try {
    std::vector<Setup> setups;
    std::unique_ptr<TestSupport::NetworkNamespace> loopback, robot, operatorNs;
    const std::string unavailable = TestSupport::NamespacesUnavailable(kNamespacePrefix);
    if (unavailable.empty()) {
      loopback = std::make_unique<TestSupport::NetworkNamespace>("lo", kNamespacePrefix);
      loopback->LoopbackMulticast();
      setups.push_back({"loopback", loopback->Name(), "", CycloneOn("lo"), CycloneOn("lo")});
      robot = std::make_unique<TestSupport::NetworkNamespace>("robot", kNamespacePrefix);
      operatorNs = std::make_unique<TestSupport::NetworkNamespace>("operator", kNamespacePrefix);
      TestSupport::Link(*robot, "veth-robot", "10.80.0.1/24", *operatorNs, "veth-operator",
                        "10.80.0.2/24");
      setups.push_back({"veth", robot->Name(), operatorNs->Name(), CycloneOn("veth-robot"),
                        CycloneOn("veth-operator")});
      // The benchmark's own DDS then runs in the loopback namespace too.
      setups[0].operatorNs = loopback->Name();
    } else {
      setups.push_back({"loopback", "", "", kHostLoopback, kHostLoopback});
    }
    std::printf(
        "rovikd command latency: cmd_vel written to the simulator receiving the Move's\n"
        "last packet, beside a minimal daemon that reads cmd_vel and calls Move, taking\n"
        "turns command by command (%d each)\n",
        kCommands);
    std::printf("  %-10s %10s %10s   %10s %10s   %7s\n", "network", "median", "p99", "min med",
                "min p99", "ratio");
    for (const auto& setup : setups) {
      const auto [rovikd, minimal] = CommandLatencies(setup);
      std::printf("  %-10s %7.3f ms %7.3f ms   %7.3f ms %7.3f ms   %6.2fx\n", setup.name.c_str(),
                  rovikd.median, rovikd.p99, minimal.median, minimal.p99,
                  rovikd.median / minimal.median);
    }
    if (!unavailable.empty()) std::printf("  veth       not measured: %s\n", unavailable.c_str());
    std::printf("\nodom publish jitter: arrival periods of %d messages\n", kOdomMessages);
    std::printf("  %-10s %8s  %11s  %11s  %11s\n", "network", "rate", "mean", "std dev",
                "p99 |dev|");
    for (const double rate : kOdomRates) OdomJitter(setups[0], rate);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "rovikd-latency: %s\n", error.what());
    return 1;
  }
  return 0;
}
