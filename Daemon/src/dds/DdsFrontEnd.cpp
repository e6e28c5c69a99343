/*
 * Puts each robot on a DDS domain as a ROS 2 node: velocity and pose commands come in through
 * reader listeners and go straight to its RobotCore, while odometry goes out from the core's
 * subscription callback. The constructor creates the participant, then Create makes the endpoints,
 * announces the nodes, subscribes to the readings and starts the threads, in that order. One
 * thread writes diagnostics every second; another, in auto mode, swaps cmd_vel's reader when its
 * publishers use the other type. Stop ends these sources of work first and deletes the participant
 * last.
 */
#include "DdsFrontEnd.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "DdsSensorTopics.h"
#include "DiagnosticLevel.h"
#include "LinkDiagnostics.h"
#include "RepeatedEvent.h"
#include "RosMessages.h"
#include "RosQos.h"
#include "dds/dds.h"
#include "dds/ddsc/dds_opcodes.h"
#include "ros/RosNames.h"
#include "ros/TypeHash.h"

namespace Rovikd {

namespace {

using namespace std::chrono_literals;

constexpr char kUserData[] = "enclave=/;";  // what a ROS 2 participant announces
constexpr char kNodeName[] = "rovikd";
constexpr char kTwistType[] = "geometry_msgs::msg::dds_::Twist_";
constexpr char kStampedType[] = "geometry_msgs::msg::dds_::TwistStamped_";
constexpr char kDiscoveryTopic[] = "ros_discovery_info";  // ROS 2's own: no "rt/"
constexpr auto kDiagnosticsPeriod = 1s;
constexpr auto kStaleLogInterval = 1s;
constexpr std::uint32_t kTakeBatch = 16;
// Every endpoint of the graph is read to find cmd_vel's publishers; a graph
// larger than this is read in part, the rest on the next change.
constexpr std::uint32_t kMaxEndpointsRead = 1024;
constexpr std::size_t kGidSize = 16;        // from Iron on
constexpr std::size_t kHumbleGidSize = 24;  // the GUID and 8 zero bytes

enum class CommandType { Twist, Stamped };

const char* RosTypeOf(CommandType type) {
  return type == CommandType::Twist ? "geometry_msgs/msg/Twist" : "geometry_msgs/msg/TwistStamped";
}

// Cyclone returns a negative code in place of a handle on failure; this turns it into an exception
// that names what was being made, and passes a good handle through so that calls can be nested.
dds_entity_t Checked(dds_entity_t entity, const std::string& what) {
  if (entity < 0) {
    throw FrontEndFailure("DDS: cannot create " + what + ": " + dds_strretcode(entity));
  }
  return entity;
}

// Splits the time into whole seconds and the nanoseconds left over: 12.5 s after the epoch gives
// {12, 500000000}.
builtin_interfaces_msg_dds__Time_ Stamp(std::chrono::system_clock::time_point when) {
  const auto since = when.time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since);
  const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(since - seconds);
  return {static_cast<std::int32_t>(seconds.count()),
          static_cast<std::uint32_t>(nanoseconds.count())};
}

// Strings of the messages point into these; they live as long as the front end.
char* Text(const std::string& text) { return const_cast<char*>(text.c_str()); }

// Humble's ParticipantEntitiesInfo under the type name every distribution
// uses: the IDL holds it in a module of its own, so that both layouts build.
// Without type information, as ROS 2's middlewares send it: matched by name.
const dds_topic_descriptor_t& HumbleDiscoveryType() {
  static const dds_topic_descriptor_t& d =
      rmw_dds_common_humble_msg_dds__ParticipantEntitiesInfo__desc;
  // Filled by position, so the order has to follow the descriptor's declaration. The cleared flag
  // and the two empty blobs go together, as the flag announces that type information is there.
  static const dds_topic_descriptor_t renamed = {
      d.m_size,
      d.m_align,
      d.m_flagset & ~DDS_TOPIC_XTYPES_METADATA,
      d.m_nkeys,
      "rmw_dds_common::msg::dds_::ParticipantEntitiesInfo_",
      d.m_keys,
      d.m_nops,
      d.m_ops,
      d.m_meta,
      {nullptr, 0},
      {nullptr, 0},
      d.restrict_data_representation};
  return renamed;
}

// A copy of `base` whose user data carries `rosType`'s hash, as ROS 2's
// endpoints do from Iron on; Humble's carry none.
struct EndpointQos {
  // Works on a copy, so one base QoS serves endpoints of different types: each gets its own hash
  // and the base stays without one.
  EndpointQos(const dds_qos_t* base, const std::string& rosType, Ros::Distro distro)
      : qos(dds_create_qos()) {
    dds_copy_qos(qos, base);
    if (distro != Ros::Distro::Humble) {
      const std::string userData = Ros::TypeHashUserData(rosType);
      dds_qset_userdata(qos, userData.data(), userData.size());
    }
  }
  ~EndpointQos() { dds_delete_qos(qos); }
  EndpointQos(const EndpointQos&) = delete;
  EndpointQos& operator=(const EndpointQos&) = delete;
  dds_qos_t* qos;
};

// The topics of one robot and its share of the core's readings.
struct RobotTopics {
  RobotCore* core = nullptr;
  Log* log = nullptr;
  std::string prefix;
  std::string nodeNamespace;  // "/" or "/NS"
  Ros::Conventions ros;
  dds_entity_t cmdVelTopic = 0, cmdVel = 0, setPose = 0;
  // 0 stands for not created, as tf stays when the robot's conventions switch it off; PublishNodes
  // and WriteOdometry test for that.
  dds_entity_t odom = 0, tf = 0, diagnostics = 0;
  // Changed by the discovery thread only, once the old reader is gone.
  CommandType commandType = CommandType::Twist;
  std::mutex staleLock;
  RepeatedEvent stale{kStaleLogInterval};
  // Declared last, so destroyed first: the callback it holds points at this object.
  RobotCore::Subscription readings;
};

class DdsFrontEnd : public FrontEnd {
 public:
  DdsFrontEnd(const std::vector<RobotCore*>& robots, Log& events, const DdsSettings& chosen,
              const SensorFeed& feed)
      : log(events), settings(chosen), sensors(feed) {
    dds_qos_t* participantQos = dds_create_qos();
    dds_qset_userdata(participantQos, kUserData, sizeof kUserData - 1);
    participant = dds_create_participant(settings.domain, participantQos, nullptr);
    dds_delete_qos(participantQos);
    if (participant < 0) {
      throw FrontEndFailure(std::string("DDS: cannot join domain ") +
                            std::to_string(settings.domain) + ": " + dds_strretcode(participant) +
                            "; check CYCLONEDDS_URI and the network interfaces it names");
    }
    // An exception in a constructor skips the destructor, so a failure in Create has to call Stop
    // here: threads already started are joined and the participant is deleted with its entities.
    try {
      Create(robots);
    } catch (...) {
      Stop();
      throw;
    }
  }

  ~DdsFrontEnd() override { Stop(); }

  std::string Describe() const override {
    std::string text = "DDS domain " + std::to_string(settings.domain) + ", topics";
    for (const auto& robot : topics) {
      text += " " + robot->prefix +
              (robot->tf ? "{cmd_vel,set_pose,odom,tf,diagnostics}"
                         : "{cmd_vel,set_pose,odom,diagnostics}");
    }
    text += ", node" + std::string(topics.size() > 1 ? "s" : "") + NodeNames();
    if (sensorTopics) text += " " + sensorTopics->Describe();
    return text;
  }

  // Runs from the destructor and from a failed constructor as well as from a caller, so it tests
  // for threads and entities that were never made or are already gone. The diagnostics thread is
  // joined before sensorTopics goes, as it writes through it, and both threads end before the
  // participant they use is deleted.
  void Stop() override {
    {
      // Under the lock, so the diagnostics thread cannot test stopping and then miss the wake-up.
      std::lock_guard<std::mutex> hold(lock);
      stopping = true;
    }
    wake.notify_all();
    // The discovery thread sleeps in a waitset, which the condition variable does not reach; the
    // guard condition ends that sleep.
    if (stopDiscovery > 0) dds_set_guardcondition(stopDiscovery, true);
    for (auto& robot : topics) robot->readings.Reset();
    if (diagnosticsThread.joinable()) diagnosticsThread.join();
    sensorTopics.reset();
    if (discoveryThread.joinable()) discoveryThread.join();
    // Waits for the listeners' callbacks to return; none comes after it.
    if (participant > 0) dds_delete(participant);
    participant = 0;
  }

 private:
  // The root namespace already ends in the slash that others need added: "/" gives "/rovikd" and
  // "/left" gives "/left/rovikd".
  std::string NodeNames() const {
    std::string names;
    for (const auto& robot : topics) {
      names += " " + robot->nodeNamespace + (robot->nodeNamespace == "/" ? "" : "/") + kNodeName;
    }
    return names;
  }

  // Builds things in the order they are needed: endpoints first, since PublishNodes reads their
  // GIDs, then the subscriptions that write to them, then the threads. The discovery thread starts
  // after the first PublishNodes, so that two threads never announce at once.
  void Create(const std::vector<RobotCore*>& robots) {
    dds_qos_t* qos = Dds::RosDefaultQos();
    // Frees the base QoS when Create returns and also when a Checked call throws.
    struct QosOwner {
      dds_qos_t* qos;
      ~QosOwner() { dds_delete_qos(qos); }
    } owner{qos};
    for (RobotCore* core : robots) {
      // On the heap, because listeners and the readings callback keep its address while the vector
      // of robots grows.
      auto robot = std::make_unique<RobotTopics>();
      // Filled in before any reader exists: a listener may run as soon as its reader is created,
      // and it uses core, log and prefix.
      robot->core = core;
      robot->log = &log;
      const std::string& ns = core->Settings().name;
      robot->prefix = Ros::TopicPrefix(ns);
      robot->nodeNamespace = "/" + ns;
      robot->ros = core->Settings().ros;
      // Until a publisher says otherwise: what this distribution's Nav2 sends.
      robot->commandType = settings.cmdVelType == Ros::CmdVelType::Stamped ||
                                   (settings.cmdVelType == Ros::CmdVelType::Auto &&
                                    settings.distro == Ros::Distro::Kilted)
                               ? CommandType::Stamped
                               : CommandType::Twist;
      CreateCommandReader(*robot);
      log.Line(ns, std::string("cmd_vel: reading ") + RosTypeOf(robot->commandType) +
                       (settings.cmdVelType == Ros::CmdVelType::Auto
                            ? " until a publisher announces another (--cmd-vel-type auto)"
                            : " only (--cmd-vel-type)"));

      const std::string setPoseName = robot->prefix + "set_pose";
      const EndpointQos setPoseQos(qos, "geometry_msgs/msg/PoseWithCovarianceStamped",
                                   settings.distro);
      const dds_entity_t setPoseTopic = Checked(
          dds_create_topic(participant, &geometry_msgs_msg_dds__PoseWithCovarianceStamped__desc,
                           setPoseName.c_str(), qos, nullptr),
          "topic " + setPoseName);
      // The robot is the context that OnSetPose gets back as its second argument. Cyclone copies
      // the listener into the reader, so it can be deleted at once, before Checked may throw.
      dds_listener_t* listener = dds_create_listener(robot.get());
      dds_lset_data_available(listener, OnSetPose);
      robot->setPose = dds_create_reader(participant, setPoseTopic, setPoseQos.qos, listener);
      dds_delete_listener(listener);
      Checked(robot->setPose, "reader of " + setPoseName);

      robot->odom = Writer(robot->prefix + "odom", &nav_msgs_msg_dds__Odometry__desc,
                           "nav_msgs/msg/Odometry", qos);
      if (robot->ros.tf) {
        robot->tf = Writer(robot->prefix + "tf", &tf2_msgs_msg_dds__TFMessage__desc,
                           "tf2_msgs/msg/TFMessage", qos);
      }
      robot->diagnostics =
          Writer(robot->prefix + "diagnostics", &diagnostic_msgs_msg_dds__DiagnosticArray__desc,
                 "diagnostic_msgs/msg/DiagnosticArray", qos);
      topics.push_back(std::move(robot));
    }
    CreateDiscovery();
    PublishNodes();
    // Cyclone's writes are safe from any thread: each reading goes out on the core's.
    for (auto& robot : topics) {
      RobotTopics* published = robot.get();
      robot->readings = robot->core->Subscribe(
          [published](const OdometrySample& sample) { WriteOdometry(*published, sample); });
    }
    if (sensors.reader != nullptr) {
      // Sensor topics exist once for the daemon and go under the first robot's name and
      // conventions, so there must be at least one robot.
      const RobotSettings& first = topics.front()->core->Settings();
      sensorTopics = std::make_unique<DdsSensorTopics>(participant, first.name, first.ros, sensors);
    }
    diagnosticsThread = std::thread([this] { PublishDiagnostics(); });
    if (settings.cmdVelType == Ros::CmdVelType::Auto) {
      discoveryThread = std::thread([this] { FollowPublishers(); });
    }
  }

  // cmd_vel's reader for the robot's command type: best effort, so that a
  // publisher of either reliability matches it; the latest command wins.
  void CreateCommandReader(RobotTopics& robot) {
    const std::string name = robot.prefix + "cmd_vel";
    // The type decides three things that must agree: the topic's descriptor, the hash in the
    // reader's user data and the callback that casts the samples.
    const bool stamped = robot.commandType == CommandType::Stamped;
    dds_qos_t* qos = Dds::RosDefaultQos();
    dds_qset_reliability(qos, DDS_RELIABILITY_BEST_EFFORT, 0);
    const EndpointQos readerQos(qos, RosTypeOf(robot.commandType), settings.distro);
    robot.cmdVelTopic = dds_create_topic(
        participant,
        stamped ? &geometry_msgs_msg_dds__TwistStamped__desc : &geometry_msgs_msg_dds__Twist__desc,
        name.c_str(), qos, nullptr);
    dds_delete_qos(qos);
    Checked(robot.cmdVelTopic, "topic " + name);
    dds_listener_t* listener = dds_create_listener(&robot);
    dds_lset_data_available(listener, stamped ? OnStampedCommand : OnCommand);
    dds_lset_subscription_matched(listener, OnMatched);
    robot.cmdVel = dds_create_reader(participant, robot.cmdVelTopic, readerQos.qos, listener);
    dds_delete_listener(listener);
    Checked(robot.cmdVel, "reader of " + name);
  }

  // The topic gets the plain QoS, the writer the one with the type hash. Both entities belong to
  // the participant, whose deletion removes them, so the topic's handle is not kept.
  dds_entity_t Writer(const std::string& name, const dds_topic_descriptor_t* type,
                      const std::string& rosType, const dds_qos_t* qos) {
    const EndpointQos writerQos(qos, rosType, settings.distro);
    const dds_entity_t topic =
        Checked(dds_create_topic(participant, type, name.c_str(), qos, nullptr), "topic " + name);
    return Checked(dds_create_writer(participant, topic, writerQos.qos, nullptr),
                   "writer of " + name);
  }

  // ros_discovery_info's writer, as ROS 2's middlewares make it, and what
  // wakes the thread that follows cmd_vel's publishers.
  void CreateDiscovery() {
    dds_qos_t* qos = dds_create_qos();
    dds_qset_reliability(qos, DDS_RELIABILITY_RELIABLE, DDS_MSECS(100));
    // Transient local with a depth of 1: a ROS 2 process that joins later still receives the
    // latest list of nodes, and only that one.
    dds_qset_durability(qos, DDS_DURABILITY_TRANSIENT_LOCAL);
    dds_qset_history(qos, DDS_HISTORY_KEEP_LAST, 1);
    const dds_data_representation_id_t xcdr1 = DDS_DATA_REPRESENTATION_XCDR1;
    dds_qset_data_representation(qos, 1, &xcdr1);
    const bool humble = settings.distro == Ros::Distro::Humble;
    if (!humble) {
      const std::string userData =
          Ros::TypeHashUserData("rmw_dds_common/msg/ParticipantEntitiesInfo");
      dds_qset_userdata(qos, userData.data(), userData.size());
    }
    const dds_entity_t topic = dds_create_topic(
        participant,
        humble ? &HumbleDiscoveryType() : &rmw_dds_common_msg_dds__ParticipantEntitiesInfo__desc,
        kDiscoveryTopic, qos, nullptr);
    // A failed topic's code is carried on instead of thrown, so the QoS is freed before Checked
    // reports it.
    discoveryInfo = topic < 0 ? topic : dds_create_writer(participant, topic, qos, nullptr);
    dds_delete_qos(qos);
    Checked(discoveryInfo, std::string("writer of ") + kDiscoveryTopic);

    // A built-in topic that Cyclone fills with the writers it discovers in the domain;
    // FollowPublishers picks cmd_vel's out of it.
    publications =
        Checked(dds_create_reader(participant, DDS_BUILTIN_TOPIC_DCPSPUBLICATION, nullptr, nullptr),
                "reader of the discovered publications");
    stopDiscovery = Checked(dds_create_guardcondition(participant), "guard condition");
  }

  // Each robot's node with the GIDs of its readers and writers.
  void PublishNodes() {
    // Called by Create before the discovery thread starts and after that by this thread alone, so
    // it takes no lock. It runs again after a switch because the new reader has a new GUID and the
    // old list would name a deleted one.
    const bool humble = settings.distro == Ros::Distro::Humble;
    const std::size_t gidSize = humble ? kHumbleGidSize : kGidSize;
    // Both layouts are a GID (bytes only) then the nodes; Humble's GIDs are longer.
    std::vector<std::vector<unsigned char>> readerGids(topics.size()), writerGids(topics.size());
    // Pads with zeros up to the distribution's size: the 16-byte GUID fills a GID from Iron on and
    // leaves 8 zero bytes in Humble's 24.
    auto gid = [&](dds_entity_t entity) {
      dds_guid_t guid{};
      dds_get_guid(entity, &guid);
      std::vector<unsigned char> bytes(gidSize, 0);
      std::memcpy(bytes.data(), guid.v, sizeof guid.v);
      return bytes;
    };
    for (std::size_t i = 0; i < topics.size(); ++i) {
      const RobotTopics& robot = *topics[i];
      for (const dds_entity_t reader : {robot.cmdVel, robot.setPose}) {
        const auto bytes = gid(reader);
        readerGids[i].insert(readerGids[i].end(), bytes.begin(), bytes.end());
      }
      for (const dds_entity_t writer : {robot.odom, robot.tf, robot.diagnostics}) {
        if (writer <= 0) continue;
        const auto bytes = gid(writer);
        writerGids[i].insert(writerGids[i].end(), bytes.begin(), bytes.end());
      }
    }
    const auto participantGid = gid(participant);
    if (humble) {
      WriteNodes<rmw_dds_common_humble_msg_dds__ParticipantEntitiesInfo_,
                 rmw_dds_common_humble_msg_dds__NodeEntitiesInfo_,
                 rmw_dds_common_humble_msg_dds__Gid_>(participantGid, readerGids, writerGids);
    } else {
      WriteNodes<rmw_dds_common_msg_dds__ParticipantEntitiesInfo_,
                 rmw_dds_common_msg_dds__NodeEntitiesInfo_, rmw_dds_common_msg_dds__Gid_>(
          participantGid, readerGids, writerGids);
    }
  }

  // One body for both layouts, whose structs differ in type but share the field names used here.
  // The size of Gid's data has to equal the gidSize PublishNodes used, or the joined bytes are cut
  // in the wrong places: 48 bytes at 24 each give 2 GIDs.
  template <typename Info, typename Node, typename Gid>
  void WriteNodes(const std::vector<unsigned char>& participantGid,
                  const std::vector<std::vector<unsigned char>>& readerGids,
                  const std::vector<std::vector<unsigned char>>& writerGids) {
    constexpr std::size_t size = sizeof(Gid::data);
    auto gids = [](const std::vector<unsigned char>& bytes) {
      std::vector<Gid> list(bytes.size() / size);
      for (std::size_t i = 0; i < list.size(); ++i) {
        std::memcpy(list[i].data, bytes.data() + i * size, size);
      }
      return list;
    };
    std::vector<std::vector<Gid>> readers, writers;
    std::vector<Node> nodes(topics.size());
    for (std::size_t i = 0; i < topics.size(); ++i) {
      readers.push_back(gids(readerGids[i]));
      writers.push_back(gids(writerGids[i]));
    }
    for (std::size_t i = 0; i < topics.size(); ++i) {
      // The sequences borrow the vectors' memory and the strings borrow the names. Nothing is
      // copied until dds_write serialises the message, so readers, writers and nodes must live
      // until it returns.
      nodes[i].node_namespace = Text(topics[i]->nodeNamespace);
      nodes[i].node_name = const_cast<char*>(kNodeName);
      nodes[i].reader_gid_seq._length = nodes[i].reader_gid_seq._maximum =
          static_cast<std::uint32_t>(readers[i].size());
      nodes[i].reader_gid_seq._buffer = readers[i].data();
      nodes[i].writer_gid_seq._length = nodes[i].writer_gid_seq._maximum =
          static_cast<std::uint32_t>(writers[i].size());
      nodes[i].writer_gid_seq._buffer = writers[i].data();
    }
    Info info{};
    std::memcpy(info.gid.data, participantGid.data(), size);
    info.node_entities_info_seq._length = info.node_entities_info_seq._maximum =
        static_cast<std::uint32_t>(nodes.size());
    info.node_entities_info_seq._buffer = nodes.data();
    dds_write(discoveryInfo, &info);
  }

  // For --cmd-vel-type auto: reads cmd_vel as the type its publishers announce.
  void FollowPublishers() {
    // Waits on two things at once: endpoints not read yet, and the stop. The read condition goes
    // quiet once dds_read has marked the endpoints as read, so the loop sleeps until the graph
    // changes or a second passes.
    const dds_entity_t waitset = dds_create_waitset(participant);
    const dds_entity_t changed = dds_create_readcondition(
        publications, DDS_NOT_READ_SAMPLE_STATE | DDS_ANY_VIEW_STATE | DDS_ANY_INSTANCE_STATE);
    dds_waitset_attach(waitset, changed, 0);
    dds_waitset_attach(waitset, stopDiscovery, 1);
    std::vector<void*> samples(kMaxEndpointsRead, nullptr);
    std::vector<dds_sample_info_t> infos(kMaxEndpointsRead);
    for (;;) {
      {
        std::lock_guard<std::mutex> hold(lock);
        // The wait's result is not looked at, so the stop is recognised here, from the flag Stop
        // sets before it raises the guard condition.
        if (stopping) break;
      }
      dds_waitset_wait(waitset, nullptr, 0, DDS_SECS(1));
      // Null pointers ask Cyclone to lend its own samples; the loan is returned below, after the
      // last use of an endpoint's names.
      std::fill(samples.begin(), samples.end(), nullptr);
      // Reads without taking and without a state filter, so a round sees the endpoints already
      // known beside the new ones; the counts below need both.
      const dds_return_t count = dds_read(publications, samples.data(), infos.data(),
                                          kMaxEndpointsRead, kMaxEndpointsRead);
      if (count <= 0) continue;
      bool switched = false;
      for (auto& robot : topics) {
        const std::string name = robot->prefix + "cmd_vel";
        int twists = 0, stamped = 0;
        for (dds_return_t i = 0; i < count; ++i) {
          const auto* endpoint = static_cast<const dds_builtintopic_endpoint_t*>(samples[i]);
          // A publisher that has left can still have a sample here, in a state other than alive;
          // it must not count.
          if (!infos[i].valid_data || infos[i].instance_state != DDS_IST_ALIVE ||
              name != endpoint->topic_name) {
            continue;
          }
          if (std::strcmp(endpoint->type_name, kTwistType) == 0) ++twists;
          if (std::strcmp(endpoint->type_name, kStampedType) == 0) ++stamped;
        }
        // Reading Twist with 1 Twist and 1 TwistStamped publisher keeps Twist; 0 and 1 switches to
        // TwistStamped; 0 and 0 changes nothing, so the type stays through a publisher's restart.
        const bool isStamped = robot->commandType == CommandType::Stamped;
        // Only once no publisher of the type read is left: one that drives goes on driving.
        if ((isStamped ? stamped : twists) == 0 && (isStamped ? twists : stamped) > 0) {
          // The reader goes before its topic, and both before the new pair takes the same topic
          // name with another type.
          dds_delete(robot->cmdVel);  // waits for its callbacks
          dds_delete(robot->cmdVelTopic);
          robot->commandType = isStamped ? CommandType::Twist : CommandType::Stamped;
          CreateCommandReader(*robot);
          log.Line(robot->core->Settings().name, std::string("cmd_vel: its publisher announces ") +
                                                     RosTypeOf(robot->commandType) +
                                                     "; reading that type");
          switched = true;
        }
      }
      dds_return_loan(publications, samples.data(), count);
      if (switched) PublishNodes();
    }
    dds_delete(changed);
    dds_delete(waitset);
  }

  static void Drive(RobotTopics& robot, const geometry_msgs_msg_dds__Twist_& twist) {
    // The wheels can only go forward and turn; the other fields mean nothing here.
    robot.core->Drive(twist.linear.x, twist.angular.z);
  }

  static void OnCommand(dds_entity_t reader, void* context) {
    auto* robot = static_cast<RobotTopics*>(context);
    // Twist has no strings or sequences, so the samples can be copied into this array and need no
    // loan.
    std::array<geometry_msgs_msg_dds__Twist_, kTakeBatch> twists{};
    std::array<void*, kTakeBatch> samples{};
    std::array<dds_sample_info_t, kTakeBatch> infos{};
    for (std::size_t i = 0; i < kTakeBatch; ++i) samples[i] = &twists[i];
    // Takes until nothing is left: 20 waiting commands would come as 16, then 4, then a count of 0
    // that ends the callback.
    for (;;) {
      const dds_return_t count =
          dds_take(reader, samples.data(), infos.data(), kTakeBatch, kTakeBatch);
      if (count <= 0) return;
      for (dds_return_t i = 0; i < count; ++i) {
        const std::size_t at = static_cast<std::size_t>(i);
        // A sample without valid data only reports a change of state, such as a publisher leaving;
        // its fields hold no command.
        if (infos[at].valid_data) Drive(*robot, twists[at]);
      }
    }
  }

  // As diff_drive_controller: a command stamped longer ago than the command
  // time-out is dropped; a zero stamp is taken as now.
  static void OnStampedCommand(dds_entity_t reader, void* context) {
    auto* robot = static_cast<RobotTopics*>(context);
    // Loaned: the header's frame is a string the reader allocates.
    std::array<void*, kTakeBatch> samples{};
    std::array<dds_sample_info_t, kTakeBatch> infos{};
    const double timeout = robot->core->Settings().commandTimeout;
    for (;;) {
      samples.fill(nullptr);
      const dds_return_t count =
          dds_take(reader, samples.data(), infos.data(), kTakeBatch, kTakeBatch);
      if (count <= 0) return;
      for (dds_return_t i = 0; i < count; ++i) {
        const std::size_t at = static_cast<std::size_t>(i);
        if (!infos[at].valid_data) continue;
        const auto* command = static_cast<const geometry_msgs_msg_dds__TwistStamped_*>(samples[at]);
        const auto& stamp = command->header.stamp;
        if (stamp.sec != 0 || stamp.nanosec != 0) {
          const double now =
              std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch())
                  .count();
          // Wall clock against wall clock: with a time-out of 0.5 s a command stamped 0.8 s ago is
          // dropped, while one at 0.3 s drives. A stamp ahead of this clock gives a negative age
          // and drives too.
          const double age = now - (stamp.sec + stamp.nanosec * 1e-9);
          if (age > timeout) {
            Stale(*robot, age, timeout);
            continue;
          }
        }
        Drive(*robot, command->twist);
      }
      dds_return_loan(reader, samples.data(), count);
    }
  }

  // The summary is taken before this command is added, so its count speaks of earlier ones only.
  // When Add returns false nothing is logged; otherwise the line is built under the lock and
  // written after it is released, so the log does not hold it up.
  static void Stale(RobotTopics& robot, double age, double timeout) {
    const auto now = RepeatedEvent::Clock::now();
    std::string line;
    {
      std::lock_guard<std::mutex> hold(robot.staleLock);
      const RepeatedEvent::Summary earlier = robot.stale.Take(now);
      if (!robot.stale.Add(now)) return;
      line = Format(
          "cmd_vel: dropped a command stamped %.3f s ago, older than the command "
          "time-out of %g s; check the publisher's clock",
          age, timeout);
      if (earlier.count > 0) {
        line += Format(" (%" PRIu64 " more before it)", earlier.count);
      }
    }
    robot.log->Line(robot.core->Settings().name, line);
  }

  // Applies waiting poses one at a time in the order taken, so the last one stands. The loan is
  // returned for refused poses too, since both branches run on to the end of the loop.
  static void OnSetPose(dds_entity_t reader, void* context) {
    auto* robot = static_cast<RobotTopics*>(context);
    std::array<void*, 1> samples{};
    std::array<dds_sample_info_t, 1> infos{};
    for (;;) {
      samples.fill(nullptr);
      const dds_return_t count = dds_take(reader, samples.data(), infos.data(), 1, 1);
      if (count <= 0) return;
      if (infos[0].valid_data) {
        const auto* message =
            static_cast<const geometry_msgs_msg_dds__PoseWithCovarianceStamped_*>(samples[0]);
        const auto& pose = message->pose.pose;
        // Only x, y and the yaw reach the core; height and covariance are not used. A NaN or
        // infinite position is stopped here, before it could enter the core's pose.
        const std::optional<double> yaw = Ros::YawOf(
            {pose.orientation.x, pose.orientation.y, pose.orientation.z, pose.orientation.w});
        if (!yaw || !std::isfinite(pose.position.x) || !std::isfinite(pose.position.y)) {
          robot->log->Line(robot->core->Settings().name,
                           "set_pose refused: its position is not finite or its orientation "
                           "cannot be normalised");
        } else {
          robot->core->SetPose({pose.position.x, pose.position.y, *yaw});
        }
      }
      dds_return_loan(reader, samples.data(), count);
    }
  }

  static void OnMatched(dds_entity_t, const dds_subscription_matched_status_t status,
                        void* context) {
    auto* robot = static_cast<RobotTopics*>(context);
    // With two publishers the first to leave gives a count of 1 and a change of -1, which is
    // ignored; the second gives 0 and -1 and reports the commander gone. Gaining a publisher has a
    // positive change.
    if (status.current_count == 0 && status.current_count_change < 0) {
      robot->core->CommanderGone("the last publisher of " + robot->prefix + "cmd_vel");
    }
  }

  static void WriteOdometry(RobotTopics& robot, const OdometrySample& sample) {
    const Ros::Quaternion heading = Ros::YawQuaternion(sample.theta);
    const geometry_msgs_msg_dds__Quaternion_ rotation = {heading.x, heading.y, heading.z,
                                                         heading.w};
    const std_msgs_msg_dds__Header_ header = {Stamp(sample.stamp), Text(robot.ros.odomFrame)};

    nav_msgs_msg_dds__Odometry_ odom{};
    odom.header = header;
    odom.child_frame_id = Text(robot.ros.baseFrame);
    odom.pose.pose.position = {sample.x, sample.y, 0.0};
    odom.pose.pose.orientation = rotation;
    const auto poseCovariance = Ros::DiagonalCovariance(robot.ros.poseVariance);
    std::copy(poseCovariance.begin(), poseCovariance.end(), odom.pose.covariance);
    // Measured in the robot's own frame, as the child frame says.
    odom.twist.twist.linear = {sample.v, 0.0, 0.0};
    odom.twist.twist.angular = {0.0, 0.0, sample.w};
    const auto twistCovariance = Ros::DiagonalCovariance(robot.ros.twistVariance);
    std::copy(twistCovariance.begin(), twistCovariance.end(), odom.twist.covariance);
    dds_write(robot.odom, &odom);

    if (robot.tf <= 0) return;
    geometry_msgs_msg_dds__TransformStamped_ transform{};
    transform.header = header;
    transform.child_frame_id = Text(robot.ros.baseFrame);
    transform.transform.translation = {sample.x, sample.y, 0.0};
    transform.transform.rotation = rotation;
    tf2_msgs_msg_dds__TFMessage_ message{};
    // A sequence of one that borrows the local transform, which lives until dds_write has
    // serialised it.
    message.transforms._length = message.transforms._maximum = 1;
    message.transforms._buffer = &transform;
    dds_write(robot.tf, &message);
  }

  void PublishDiagnostics() {
    std::unique_lock<std::mutex> hold(lock);
    // Due at once, so the first diagnostics go out without waiting a period.
    auto due = std::chrono::steady_clock::now();
    while (!stopping) {
      if (wake.wait_until(hold, due, [this] { return stopping; })) break;
      // Released while writing, so that Stop can set its flag without waiting for the robots'
      // health.
      hold.unlock();
      for (auto& robot : topics) WriteDiagnostics(*robot, robot->core->Health());
      if (sensorTopics) sensorTopics->WriteDiagnostics(topics.front()->diagnostics);
      // Added to the due time rather than to the present, so the time spent writing does not add
      // up: a pass that takes 0.2 s is followed by a wait of 0.8 s.
      due += kDiagnosticsPeriod;
      hold.lock();
    }
  }

  static void WriteDiagnostics(RobotTopics& robot, const LinkHealth& health) {
    // pairs, values and summary stay alive until dds_write returns, as the message only points at
    // their text and memory.
    const std::vector<DiagnosticValue> pairs = DiagnosticValues(health);
    std::vector<diagnostic_msgs_msg_dds__KeyValue_> values(pairs.size());
    for (std::size_t i = 0; i < pairs.size(); ++i) {
      values[i].key = Text(pairs[i].key);
      values[i].value = Text(pairs[i].value);
    }
    const std::string summary = health.summary;
    diagnostic_msgs_msg_dds__DiagnosticStatus_ status{};
    status.level = Dds::DiagnosticLevel(health.level);
    status.name = const_cast<char*>(kDiagnosticsName);
    status.message = Text(summary);
    status.hardware_id = Text(health.port);
    status.values._length = status.values._maximum = static_cast<std::uint32_t>(values.size());
    status.values._buffer = values.data();

    diagnostic_msgs_msg_dds__DiagnosticArray_ array{};
    array.header = {Stamp(std::chrono::system_clock::now()), const_cast<char*>("")};
    array.status._length = array.status._maximum = 1;
    array.status._buffer = &status;
    dds_write(robot.diagnostics, &array);
  }

  Log& log;
  DdsSettings settings;
  SensorFeed sensors;
  std::unique_ptr<DdsSensorTopics> sensorTopics;
  // 0 when there is none: Stop sets it so after the deletion, which makes a second call skip it.
  dds_entity_t participant = 0;
  dds_entity_t discoveryInfo = 0, publications = 0, stopDiscovery = 0;
  std::vector<std::unique_ptr<RobotTopics>> topics;
  std::mutex lock;
  std::condition_variable wake;
  bool stopping = false;
  std::thread diagnosticsThread;
  std::thread discoveryThread;
};

}  // namespace

// Returns a front end that is already serving, or throws FrontEndFailure when the domain cannot be
// joined or an entity cannot be created. The robots and the log are not copied and must outlive
// it.
std::unique_ptr<FrontEnd> StartDdsFrontEnd(const std::vector<RobotCore*>& robots, Log& log,
                                           const DdsSettings& settings, const SensorFeed& sensors) {
  return std::make_unique<DdsFrontEnd>(robots, log, settings, sensors);
}

}  // namespace Rovikd
