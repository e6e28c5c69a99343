// What rovikd's DDS benchmarks share: Cyclone held to a loopback or to a
// namespace's interface, this thread moved into a namespace, and a
// participant with rovikd's QoS.
#pragma once

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "RosMessages.h"
#include "dds/RosQos.h"
#include "dds/dds.h"

namespace Bench {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// This benchmark's namespaces, apart from the tests': its sweep of leftovers removes only these.
inline const char kNamespacePrefix[] = "rovikd-bench-";

inline std::string CycloneOn(const std::string& interface) {
  return "CYCLONEDDS_URI=<CycloneDDS><Domain><General><Interfaces><NetworkInterface name=\"" +
         interface + "\" multicast=\"true\"/></Interfaces></General></Domain></CycloneDDS>";
}

// This machine's loopback without multicast: discovery by unicast to itself.
inline const char kHostLoopback[] =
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

inline void PutEnvironment(const std::string& assignment) {
  const std::size_t equals = assignment.find('=');
  setenv(assignment.substr(0, equals).c_str(), assignment.substr(equals + 1).c_str(), 1);
}

class Participant {
 public:
  explicit Participant(dds_domainid_t domain = 0)
      : entity(dds_create_participant(domain, nullptr, nullptr)) {
    if (entity < 0) throw std::runtime_error(std::string("DDS: ") + dds_strretcode(entity));
    // rovikd's own QoS, which the minimal daemon uses too.
    qos = Rovikd::Dds::RosDefaultQos();
  }
  Participant(const Participant&) = delete;
  Participant& operator=(const Participant&) = delete;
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

}  // namespace Bench
