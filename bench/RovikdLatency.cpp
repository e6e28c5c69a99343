// rovikd on the network: how long a cmd_vel takes from its write to the
// simulated controller receiving the last packet of the Move it causes
// (median and p99), beside a plain DDS round trip of the same Twist; and how
// evenly odom comes at 20 and 100 Hz. As root it measures over a namespace's
// loopback and over a veth pair between two namespaces it makes; otherwise
// over this machine's loopback only, with Cyclone held to `lo` by unicast.
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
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
#include <vector>

#include "RcmSim/SimulatedRcm.h"
#include "RosMessages.h"
#include "UpdateClock.h"
#include "dds/RosQos.h"
#include "dds/dds.h"
#include "network/ChildProcess.h"
#include "network/NetworkNamespaces.h"

namespace {

using Clock = std::chrono::steady_clock;
using Bench::MeanAndDeviation;
using Bench::MoveLatencies;
using Bench::Ms;
using Bench::Percentile;
using Bench::Periods;
using Bench::Spread;
using Bench::UpdateClock;
using namespace std::chrono_literals;

constexpr int kCommands = 200;
constexpr int kOdomMessages = 200;
const double kOdomRates[] = {20, 100};
// This benchmark's namespaces, apart from the tests': its sweep of leftovers removes only these.
const char kNamespacePrefix[] = "rovikd-bench-";

std::string CycloneOn(const std::string& interface) {
  return "CYCLONEDDS_URI=<CycloneDDS><Domain><General><Interfaces><NetworkInterface name=\"" +
         interface + "\" multicast=\"true\"/></Interfaces></General></Domain></CycloneDDS>";
}

// This machine's loopback without multicast: discovery by unicast to itself.
const char kHostLoopback[] =
    "CYCLONEDDS_URI=<CycloneDDS><Domain><General><Interfaces><NetworkInterface name=\"lo\"/>"
    "</Interfaces><AllowMulticast>false</AllowMulticast></General><Discovery>"
    "<ParticipantIndex>auto</ParticipantIndex><Peers><Peer address=\"127.0.0.1\"/></Peers>"
    "</Discovery></Domain></CycloneDDS>";

struct Setup {
  std::string name;
  std::string robotNs, operatorNs;  // "" for this process's own
  std::string robotEnvironment, operatorEnvironment;
};

// Moves this thread (and the DDS threads it starts) into a network namespace.
class InNamespace {
 public:
  explicit InNamespace(const std::string& name) {
    if (name.empty()) return;
    home = open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
    const int target = open(("/run/netns/" + name).c_str(), O_RDONLY | O_CLOEXEC);
    if (home < 0 || target < 0 || setns(target, CLONE_NEWNET) != 0) {
      throw std::runtime_error("cannot enter network namespace " + name);
    }
    close(target);
  }
  ~InNamespace() {
    if (home < 0) return;
    setns(home, CLONE_NEWNET);
    close(home);
  }

 private:
  int home = -1;
};

void PutEnvironment(const std::string& assignment) {
  const std::size_t equals = assignment.find('=');
  setenv(assignment.substr(0, equals).c_str(), assignment.substr(equals + 1).c_str(), 1);
}

class Participant {
 public:
  Participant() : entity(dds_create_participant(DDS_DOMAIN_DEFAULT, nullptr, nullptr)) {
    if (entity < 0) throw std::runtime_error(std::string("DDS: ") + dds_strretcode(entity));
    // rovikd's own QoS, so the plain round trip is a fair baseline.
    qos = Rovikd::Dds::RosDefaultQos();
  }
  ~Participant() {
    dds_delete_qos(qos);
    dds_delete(entity);
  }
  dds_entity_t Writer(const char* name, const dds_topic_descriptor_t* type) {
    return dds_create_writer(entity, dds_create_topic(entity, type, name, qos, nullptr), qos,
                             nullptr);
  }
  dds_entity_t Reader(const char* name, const dds_topic_descriptor_t* type) {
    return dds_create_reader(entity, dds_create_topic(entity, type, name, qos, nullptr), qos,
                             nullptr);
  }
  // Waits for a sample on `reader`; true when one came before the deadline.
  bool Take(dds_entity_t reader, void* sample, Clock::duration timeout) {
    const dds_entity_t waitset = dds_create_waitset(entity);
    dds_waitset_attach(waitset, reader, 0);
    dds_set_status_mask(reader, DDS_DATA_AVAILABLE_STATUS);
    void* samples[1] = {sample};
    dds_sample_info_t info;
    bool taken = false;
    const auto deadline = Clock::now() + timeout;
    while (!taken && Clock::now() < deadline) {
      dds_waitset_wait(
          waitset, nullptr, 0,
          std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - Clock::now()).count());
      while (!taken && dds_take(reader, samples, &info, 1, 1) > 0) taken = info.valid_data;
    }
    dds_delete(waitset);
    return taken;
  }
  static bool Matched(dds_entity_t writer, dds_entity_t reader) {
    const auto deadline = Clock::now() + 30s;
    while (Clock::now() < deadline) {
      dds_publication_matched_status_t publication{};
      dds_subscription_matched_status_t subscription{};
      dds_get_publication_matched_status(writer, &publication);
      dds_get_subscription_matched_status(reader, &subscription);
      if (publication.current_count > 0 && subscription.current_count > 0) return true;
      dds_sleepfor(DDS_MSECS(10));
    }
    return false;
  }

 private:
  dds_entity_t entity;
  dds_qos_t* qos;
};

std::unique_ptr<RovikdTest::ChildProcess> StartRovikd(const Setup& setup, const std::string& port,
                                                      double rate) {
  auto daemon = std::make_unique<RovikdTest::ChildProcess>(
      std::vector<std::string>{ROVIKD, "--dds", "--port", port, "--cmd-timeout", "5", "--rate",
                               std::to_string(rate)},
      setup.robotNs, std::vector<std::string>{setup.robotEnvironment});
  if (!daemon->WaitForErrors("started:", 60s)) {
    throw std::runtime_error("rovikd did not start: " + daemon->Errors());
  }
  return daemon;
}

struct Figures {
  double median = 0, p99 = 0;
};

Figures CommandLatency(const Setup& setup) {
  UpdateClock updates;
  RcmSim::SimulatedRcm sim(updates.Options());
  auto daemon = StartRovikd(setup, sim.PortPath(), 20);
  InNamespace in(setup.operatorNs);
  PutEnvironment(setup.operatorEnvironment);
  Participant participant;
  const dds_entity_t cmdVel = participant.Writer("rt/cmd_vel", &geometry_msgs_msg_dds__Twist__desc);
  const dds_entity_t odom = participant.Reader("rt/odom", &nav_msgs_msg_dds__Odometry__desc);
  if (!Participant::Matched(cmdVel, odom)) throw std::runtime_error("rovikd not discovered");
  const std::vector<double> latencies = MoveLatencies(
      updates, kCommands,
      [](int i) {
        geometry_msgs_msg_dds__Twist_ twist{};
        twist.linear.x = i % 2 == 0 ? 0.1 : 0.2;
        return twist;
      },
      [&](const geometry_msgs_msg_dds__Twist_& twist) { dds_write(cmdVel, &twist); });
  return {Percentile(latencies, 0.5), Percentile(latencies, 0.99)};
}

Figures PlainRoundTrip(const Setup& setup) {
  RovikdTest::ChildProcess echo({BENCH_PROGRAM, "--echo"}, setup.robotNs, {setup.robotEnvironment});
  InNamespace in(setup.operatorNs);
  PutEnvironment(setup.operatorEnvironment);
  Participant participant;
  const dds_entity_t ping =
      participant.Writer("rt/bench_ping", &geometry_msgs_msg_dds__Twist__desc);
  const dds_entity_t pong =
      participant.Reader("rt/bench_pong", &geometry_msgs_msg_dds__Twist__desc);
  if (!Participant::Matched(ping, pong)) throw std::runtime_error("the echo was not discovered");
  std::vector<double> trips;
  for (int i = 0; i < kCommands; ++i) {
    geometry_msgs_msg_dds__Twist_ twist{};
    twist.linear.x = i;
    const auto written = Clock::now();
    dds_write(ping, &twist);
    geometry_msgs_msg_dds__Twist_ back{};
    do {
      if (!participant.Take(pong, &back, 5s)) throw std::runtime_error("no echo");
    } while (back.linear.x != i);
    trips.push_back(Ms(Clock::now() - written));
    std::this_thread::sleep_for(20ms);
  }
  return {Percentile(trips, 0.5), Percentile(trips, 0.99)};
}

void OdomJitter(const Setup& setup, double rate) {
  RcmSim::SimulatedRcm sim;
  auto daemon = StartRovikd(setup, sim.PortPath(), rate);
  InNamespace in(setup.operatorNs);
  PutEnvironment(setup.operatorEnvironment);
  Participant participant;
  const dds_entity_t odom = participant.Reader("rt/odom", &nav_msgs_msg_dds__Odometry__desc);
  nav_msgs_msg_dds__Odometry_* sample = nav_msgs_msg_dds__Odometry___alloc();
  std::vector<Clock::time_point> arrivals;
  while (arrivals.size() < kOdomMessages + 1) {
    if (!participant.Take(odom, sample, 5s)) throw std::runtime_error("no odom");
    arrivals.push_back(Clock::now());
  }
  nav_msgs_msg_dds__Odometry__free(sample, DDS_FREE_ALL);
  const std::vector<double> periods = Periods(arrivals);
  std::vector<double> deviations;
  for (const double period : periods) deviations.push_back(std::abs(period - 1000.0 / rate));
  const Spread spread = MeanAndDeviation(periods);
  std::printf("  %-10s %5.0f Hz  %8.2f ms  %8.2f ms  %8.2f ms\n", setup.name.c_str(), rate,
              spread.mean, spread.deviation, Percentile(deviations, 0.99));
}

int Echo() {
  Participant participant;
  const dds_entity_t ping =
      participant.Reader("rt/bench_ping", &geometry_msgs_msg_dds__Twist__desc);
  const dds_entity_t pong =
      participant.Writer("rt/bench_pong", &geometry_msgs_msg_dds__Twist__desc);
  for (;;) {
    geometry_msgs_msg_dds__Twist_ twist{};
    if (participant.Take(ping, &twist, 1s)) dds_write(pong, &twist);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--echo") == 0) return Echo();
  try {
    std::vector<Setup> setups;
    std::unique_ptr<RovikdTest::NetworkNamespace> loopback, robot, operatorNs;
    const std::string unavailable = RovikdTest::NamespacesUnavailable(kNamespacePrefix);
    if (unavailable.empty()) {
      loopback = std::make_unique<RovikdTest::NetworkNamespace>("lo", kNamespacePrefix);
      loopback->LoopbackMulticast();
      setups.push_back({"loopback", loopback->Name(), "", CycloneOn("lo"), CycloneOn("lo")});
      robot = std::make_unique<RovikdTest::NetworkNamespace>("robot", kNamespacePrefix);
      operatorNs = std::make_unique<RovikdTest::NetworkNamespace>("operator", kNamespacePrefix);
      RovikdTest::Link(*robot, "veth-robot", "10.80.0.1/24", *operatorNs, "veth-operator",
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
        "last packet, beside a plain Cyclone DDS round trip of the same Twist (%d each)\n",
        kCommands);
    std::printf("  %-10s %10s %10s   %10s %10s\n", "network", "median", "p99", "trip med",
                "trip p99");
    for (const auto& setup : setups) {
      const Figures command = CommandLatency(setup);
      const Figures trip = PlainRoundTrip(setup);
      std::printf("  %-10s %7.3f ms %7.3f ms   %7.3f ms %7.3f ms\n", setup.name.c_str(),
                  command.median, command.p99, trip.median, trip.p99);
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
