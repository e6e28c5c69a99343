// The tests' operator on Fast DDS, with types that fastddsgen made from the
// same IDL file as rovikd's: a second DDS must drive the robot and read odom
// as the Cyclone operator does. It answers the same requests, those a ROS 2
// node on Fast DDS would make: drive, use, quiet, matched, odom, setpose,
// endpoints (topic, type and GUID only) and discovery (see CycloneOperator.c);
// and, for the sensor board, these of its own:
//   irraw NS MS      the next ir/raw: label size stride and the three readings
//   range NS N MS    the next ir/N: frame, radiation type, fov, min, max, range
//   tfstatic NS MS   the static transforms: count, then parent child x y qz qw each
//   sensordiag NS MS the next diagnostics with the sensor board's status: level, message
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fastdds/dds/domain/DomainParticipant.hpp>
#include <fastdds/dds/domain/DomainParticipantFactory.hpp>
#include <fastdds/dds/domain/DomainParticipantListener.hpp>
#include <fastdds/dds/publisher/DataWriter.hpp>
#include <fastdds/dds/publisher/Publisher.hpp>
#include <fastdds/dds/subscriber/DataReader.hpp>
#include <fastdds/dds/subscriber/DataReaderListener.hpp>
#include <fastdds/dds/subscriber/SampleInfo.hpp>
#include <fastdds/dds/subscriber/Subscriber.hpp>
#include <fastdds/dds/topic/Topic.hpp>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "RosMessagesPubSubTypes.h"

namespace {

using namespace eprosima::fastdds::dds;
using geometry_msgs::msg::dds_::PoseWithCovarianceStamped_;
using geometry_msgs::msg::dds_::Twist_;
using geometry_msgs::msg::dds_::TwistStamped_;
using nav_msgs::msg::dds_::Odometry_;
using rmw_dds_common::msg::dds_::ParticipantEntitiesInfo_;

// Gives two lowercase digits per byte with the leading zero kept, so 0x0a becomes "0a". The text
// is therefore twice `size` long, and GUIDs can be compared and cut at fixed positions.
std::string Hex(const unsigned char* bytes, std::size_t size) {
  std::string text;
  char pair[3];
  for (std::size_t i = 0; i < size; ++i) {
    std::snprintf(pair, sizeof pair, "%02x", bytes[i]);
    text += pair;
  }
  return text;
}

// 12 bytes of prefix and 4 of entity id make 32 digits. The first 24 are the same for all
// endpoints of one participant, which `endpoints` relies on.
std::string Hex(const eprosima::fastrtps::rtps::GUID_t& guid) {
  return Hex(guid.guidPrefix.value, 12) + Hex(guid.entityId.value, 4);
}

// Every remote endpoint discovered, by GUID, while it is there.
class Discovered : public DomainParticipantListener {
 public:
  struct Endpoint {
    std::string kind, topic, type;
  };
  // Runs on a Fast DDS thread. Any status except removal counts as present, so a change of QoS
  // merely writes the same entry again.
  void on_publisher_discovery(DomainParticipant*,
                              eprosima::fastrtps::rtps::WriterDiscoveryInfo&& info) override {
    using Status = eprosima::fastrtps::rtps::WriterDiscoveryInfo::DISCOVERY_STATUS;
    Note(info.status == Status::REMOVED_WRITER, "pub", info.info.guid(),
         info.info.topicName().to_string(), info.info.typeName().to_string());
  }
  void on_subscriber_discovery(DomainParticipant*,
                               eprosima::fastrtps::rtps::ReaderDiscoveryInfo&& info) override {
    using Status = eprosima::fastrtps::rtps::ReaderDiscoveryInfo::DISCOVERY_STATUS;
    Note(info.status == Status::REMOVED_READER, "sub", info.info.guid(),
         info.info.topicName().to_string(), info.info.typeName().to_string());
  }
  // Hands out a copy made under the lock, so the caller can print at leisure without holding up
  // the discovery callbacks.
  std::map<std::string, Endpoint> All() {
    std::lock_guard<std::mutex> hold(lock);
    return endpoints;
  }

 private:
  // Keyed by GUID, so a repeated announcement overwrites its entry instead of adding a second, and
  // removing an unknown GUID does nothing.
  void Note(bool gone, const char* kind, const eprosima::fastrtps::rtps::GUID_t& guid,
            const std::string& topic, const std::string& type) {
    std::lock_guard<std::mutex> hold(lock);
    if (gone) {
      endpoints.erase(Hex(guid));
    } else {
      endpoints[Hex(guid)] = {kind, topic, type};
    }
  }
  std::mutex lock;
  std::map<std::string, Endpoint> endpoints;
};

// Takes every odom sample and keeps the latest for the request that waits.
class OdomListener : public DataReaderListener {
 public:
  // One callback may stand for several samples, so it takes until the reader is empty. The lock is
  // held just for the copy into `latest`, not while a sample is being taken.
  void on_data_available(DataReader* reader) override {
    Odometry_ sample;
    SampleInfo info;
    while (reader->take_next_sample(&sample, &info) == ReturnCode_t::RETCODE_OK) {
      // A sample without valid data tells of a change of instance state and carries no message; it
      // must not wake the waiting request.
      if (!info.valid_data) continue;
      std::lock_guard<std::mutex> hold(lock);
      latest = sample;
      ++count;
      arrived.notify_all();
    }
  }

  // Returns a sample that arrives after the call, not one already held. With `count` at 7 it waits
  // for 8; if 8 and 9 both land before it wakes, the caller gets 9. On timeout it returns false
  // and leaves `out` as it was.
  bool Next(std::chrono::milliseconds timeout, Odometry_& out) {
    std::unique_lock<std::mutex> hold(lock);
    const unsigned long seen = count;
    // The wait releases the lock so that the callback can get in. The predicate on `count` filters
    // out spurious wakeups.
    if (!arrived.wait_for(hold, timeout, [&] { return count > seen; })) return false;
    out = latest;
    return true;
  }

 private:
  std::mutex lock;
  std::condition_variable arrived;
  Odometry_ latest;
  unsigned long count = 0;
};

// Twist and BestEffort send the same type on the same topic and differ in reliability; Stamped is
// the one that changes the type.
enum class Kind { Twist, Stamped, BestEffort };
// The latest sample of any type, with the request's wait; `Keep` says which count.
template <typename T>
class LatestListener : public DataReaderListener {
 public:
  explicit LatestListener(std::function<bool(const T&)> keep = nullptr) : Keep(std::move(keep)) {}

  void on_data_available(DataReader* reader) override {
    T sample;
    SampleInfo info;
    while (reader->take_next_sample(&sample, &info) == ReturnCode_t::RETCODE_OK) {
      // A sample that `Keep` turns down neither replaces `latest` nor raises `count`, so a waiting
      // `Next` sleeps on past it.
      if (!info.valid_data || (Keep && !Keep(sample))) continue;
      std::lock_guard<std::mutex> hold(lock);
      latest = sample;
      ++count;
      arrived.notify_all();
    }
  }

  // A sample that comes after the call, or with `stored`, one that came before too.
  bool Next(std::chrono::milliseconds timeout, T& out, bool stored = false) {
    std::unique_lock<std::mutex> hold(lock);
    // With `stored`, the bar is 0: if three samples have come, `count` 3 passes at once and
    // `latest` is returned. If none has come, it waits like the plain call.
    const unsigned long seen = stored ? 0 : count;
    if (!arrived.wait_for(hold, timeout, [&] { return count > seen; })) return false;
    out = latest;
    return true;
  }

 private:
  // Called on the callback thread before the lock is taken. It is set in the constructor and not
  // changed afterwards, so it needs no lock itself.
  std::function<bool(const T&)> Keep;
  std::mutex lock;
  std::condition_variable arrived;
  T latest;
  unsigned long count = 0;
};

using diagnostic_msgs::msg::dds_::DiagnosticArray_;
using sensor_msgs::msg::dds_::Range_;
using std_msgs::msg::dds_::UInt8MultiArray_;
using tf2_msgs::msg::dds_::TFMessage_;

const char kSensorStatus[] = "rovikd: sensor board";

// The pointer goes into `array` and is good only as long as that array lives unchanged. Null means
// that no entry bears the name. `sensordiag` uses this twice: to filter the samples and to find
// the entry to print.
const diagnostic_msgs::msg::dds_::DiagnosticStatus_* SensorStatus(const DiagnosticArray_& array) {
  for (const auto& status : array.status()) {
    if (status.name() == kSensorStatus) return &status;
  }
  return nullptr;
}

// All that belongs to one namespace. The streamer thread reads the command fields, so they are
// changed under main's `lock`; the listener has a lock of its own. A Robot must keep its address,
// because its odom reader holds a pointer to `listener`.
struct Robot {
  Topic* twistTopic = nullptr;
  Topic* stampedTopic = nullptr;
  std::map<Kind, DataWriter*> writers;  // each kind's once made, kept to the end
  Topic* odomTopic = nullptr;
  Topic* setPoseTopic = nullptr;
  // One of `writers`, the one in use. Null until a `drive`, `use` or `matched` request picks it.
  DataWriter* cmdVel = nullptr;
  DataWriter* setPose = nullptr;
  DataReader* odom = nullptr;
  OdomListener listener;
  // Must agree with `cmdVel`: the writer takes an untyped pointer, so this field decides which
  // type WriteCommand passes. `use` sets the two together.
  Kind kind = Kind::Twist;
  Twist_ twist;
  double age = 0;  // of a TwistStamped's stamp, seconds; negative: a zero stamp
  bool streaming = false;
};

// The caller holds main's `lock`, and `cmdVel` must be set. Both the streamer and `drive` come
// through here.
void WriteCommand(Robot& robot) {
  if (robot.kind != Kind::Stamped) {
    robot.cmdVel->write(&robot.twist);
    return;
  }
  TwistStamped_ stamped;
  // With a negative age the stamp is left at the zeros it was constructed with.
  if (robot.age >= 0) {
    // Worked out afresh at each write, so a repeated command keeps the same age instead of growing
    // older. At 100.25 s with an age of 0.5 the stamp is 99.75 s: sec 99, nanosec 750000000.
    const auto at = std::chrono::system_clock::now().time_since_epoch() -
                    std::chrono::duration_cast<std::chrono::nanoseconds>(
                        std::chrono::duration<double>(robot.age));
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(at);
    stamped.header().stamp().sec(static_cast<std::int32_t>(seconds.count()));
    stamped.header().stamp().nanosec(static_cast<std::uint32_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(at - seconds).count()));
  }
  stamped.header().frame_id("base_link");
  stamped.twist(robot.twist);
  robot.cmdVel->write(&stamped);
}

// ROS 2 puts "rt/" before its topic names on DDS. "-" gives "rt/" and "r1" gives "rt/r1/". The
// dash stands for no namespace because a request is split at spaces, where an empty field could
// not be seen.
std::string Prefix(const std::string& ns) { return ns == "-" ? "rt/" : "rt/" + ns + "/"; }

// Prints one line of tab-separated fields that are known by position alone: frames, stamp, pose,
// twist, then the two covariances. Adding or moving a field shifts all that follow.
void PrintOdometry(const Odometry_& odom) {
  const auto& pose = odom.pose().pose();
  const auto& twist = odom.twist().twist();
  std::printf("odom\t%s\t%s\t%d\t%u", odom.header().frame_id().c_str(),
              odom.child_frame_id().c_str(), static_cast<int>(odom.header().stamp().sec()),
              static_cast<unsigned>(odom.header().stamp().nanosec()));
  // Nine significant digits round a double, so whatever reads this should compare with a
  // tolerance.
  std::printf("\t%.9g\t%.9g\t%.9g\t%.9g\t%.9g\t%.9g\t%.9g", pose.position().x(),
              pose.position().y(), pose.position().z(), pose.orientation().x(),
              pose.orientation().y(), pose.orientation().z(), pose.orientation().w());
  std::printf("\t%.9g\t%.9g\t%.9g\t%.9g\t%.9g\t%.9g", twist.linear().x(), twist.linear().y(),
              twist.linear().z(), twist.angular().x(), twist.angular().y(), twist.angular().z());
  for (const double value : odom.pose().covariance()) std::printf("\t%g", value);
  for (const double value : odom.twist().covariance()) std::printf("\t%g", value);
  std::printf("\n");
}

}  // namespace

int main() {
  const char* domainText = std::getenv("ROS_DOMAIN_ID");
  // Unset or empty means domain 0, ROS 2's default; atoi also gives 0 for text that is not a
  // number.
  const DomainId_t domain = domainText && *domainText ? std::atoi(domainText) : 0;
  DomainParticipantQos participantQos;
  // ROS 2 nodes announce their security enclave in the participant's user data in this form; "/"
  // is the root enclave.
  const std::string enclave = "enclave=/;";
  participantQos.user_data().data_vec(
      std::vector<eprosima::fastrtps::rtps::octet>(enclave.begin(), enclave.end()));
  // No participant listener, and no status for one: in Fast DDS 2.9 a listener
  // on the default mask takes the readers' data callbacks for itself.
  // Its discovery callbacks come whatever the mask.
  Discovered discovered;
  DomainParticipant* participant = DomainParticipantFactory::get_instance()->create_participant(
      domain, participantQos, &discovered, StatusMask::none());
  if (participant == nullptr) {
    std::fprintf(stderr, "fastdds-operator: no participant\n");
    return 1;
  }
  // Each TypeSupport takes ownership of the type object passed to it.
  TypeSupport twistType(new geometry_msgs::msg::dds_::Twist_PubSubType());
  TypeSupport odomType(new nav_msgs::msg::dds_::Odometry_PubSubType());
  TypeSupport stampedType(new geometry_msgs::msg::dds_::TwistStamped_PubSubType());
  TypeSupport poseType(new geometry_msgs::msg::dds_::PoseWithCovarianceStamped_PubSubType());
  TypeSupport discoveryType(new rmw_dds_common::msg::dds_::ParticipantEntitiesInfo_PubSubType());
  TypeSupport rawType(new std_msgs::msg::dds_::UInt8MultiArray_PubSubType());
  TypeSupport rangeType(new sensor_msgs::msg::dds_::Range_PubSubType());
  TypeSupport tfType(new tf2_msgs::msg::dds_::TFMessage_PubSubType());
  TypeSupport diagnosticsType(new diagnostic_msgs::msg::dds_::DiagnosticArray_PubSubType());
  // Types have to be registered before a topic can be created under their names.
  for (TypeSupport* type : {&twistType, &odomType, &stampedType, &poseType, &discoveryType,
                            &rawType, &rangeType, &tfType, &diagnosticsType}) {
    type->register_type(participant);
  }
  Publisher* publisher = participant->create_publisher(PUBLISHER_QOS_DEFAULT);
  Subscriber* subscriber = participant->create_subscriber(SUBSCRIBER_QOS_DEFAULT);

  // ROS 2's default profile, in classic CDR.
  DataWriterQos writerQos = DATAWRITER_QOS_DEFAULT;
  writerQos.reliability().kind = RELIABLE_RELIABILITY_QOS;
  writerQos.durability().kind = VOLATILE_DURABILITY_QOS;
  writerQos.history().kind = KEEP_LAST_HISTORY_QOS;
  writerQos.history().depth = 10;
  writerQos.representation().m_value.push_back(XCDR_DATA_REPRESENTATION);
  DataReaderQos readerQos = DATAREADER_QOS_DEFAULT;
  readerQos.reliability().kind = RELIABLE_RELIABILITY_QOS;
  readerQos.durability().kind = VOLATILE_DURABILITY_QOS;
  readerQos.history().kind = KEEP_LAST_HISTORY_QOS;
  readerQos.history().depth = 10;
  readerQos.type_consistency().representation.m_value.push_back(XCDR_DATA_REPRESENTATION);

  // ros_discovery_info as ROS 2's middlewares have it: reliable, transient local, keep last 1.
  DataReaderQos discoveryQos = readerQos;
  // Transient local brings what other participants announced before this reader existed; a
  // volatile reader would miss it.
  discoveryQos.durability().kind = TRANSIENT_LOCAL_DURABILITY_QOS;
  discoveryQos.history().depth = 1;
  // It has no listener: samples wait in the reader until a `discovery` request polls for them.
  DataReader* discoveryReader = subscriber->create_datareader(
      participant->create_topic("ros_discovery_info", discoveryType.get_type_name(),
                                TOPIC_QOS_DEFAULT),
      discoveryQos);

  // Shared by the request loop and the streamer thread; it covers `robots` and the command fields
  // of each Robot. Requests that wait let go of it first, so that streaming goes on meanwhile.
  std::mutex lock;
  // Held by pointer so that a Robot stays put while the map grows. Entries are not erased before
  // the end, so a Robot pointer remains good after `lock` is released.
  std::map<std::string, std::unique_ptr<Robot>> robots;
  // The cmd_vel writer of `kind` from now on. Writers are never deleted (in
  // Fast DDS 2.9 that trips AddressSanitizer inside the library), so the one
  // before stays, idle; and as a participant has one type per topic name, one
  // operator publishes either Twist or TwistStamped on a robot's cmd_vel.
  auto use = [&](Robot& robot, const std::string& ns, Kind kind) {
    // A reference to the map's slot, null at first, so the assignment below also stores the new
    // writer. A kind asked for again gets its old writer back.
    DataWriter*& writer = robot.writers[kind];
    if (!writer) {
      const bool stamped = kind == Kind::Stamped;
      // Twist and BestEffort share one topic object, since a participant cannot create the same
      // topic name twice. For the same reason, asking for Stamped after Twist gets a null topic,
      // hence no writer and the answer "none".
      Topic*& topic = stamped ? robot.stampedTopic : robot.twistTopic;
      if (!topic) {
        topic = participant->create_topic(
            Prefix(ns) + "cmd_vel",
            stamped ? stampedType.get_type_name() : twistType.get_type_name(), TOPIC_QOS_DEFAULT);
      }
      DataWriterQos qos = writerQos;
      if (kind == Kind::BestEffort) qos.reliability().kind = BEST_EFFORT_RELIABILITY_QOS;
      if (topic) writer = publisher->create_datawriter(topic, qos);
    }
    robot.cmdVel = writer;
    robot.kind = kind;
  };
  // Call with `lock` held. The first request to name a namespace, even `quiet`, creates its
  // set_pose writer and odom reader. The cmd_vel writer is left to `use`, as its type is not yet
  // known here.
  auto find = [&](const std::string& ns) -> Robot& {
    auto& robot = robots[ns];
    if (!robot) {
      robot = std::make_unique<Robot>();
      robot->setPoseTopic = participant->create_topic(Prefix(ns) + "set_pose",
                                                      poseType.get_type_name(), TOPIC_QOS_DEFAULT);
      robot->setPose = publisher->create_datawriter(robot->setPoseTopic, writerQos);
      robot->odomTopic = participant->create_topic(Prefix(ns) + "odom", odomType.get_type_name(),
                                                   TOPIC_QOS_DEFAULT);
      robot->odom = subscriber->create_datareader(robot->odomTopic, readerQos, &robot->listener);
    }
    return *robot;
  };

  // The sensor board's readers, made at their first request and kept.
  std::map<std::string, std::unique_ptr<DataReaderListener>> sensorListeners;
  // Takes ownership of `listener` in both cases: kept with the reader the first time, deleted when
  // the topic already has one. Callers can thus pass a new one each time and must use the returned
  // pointer, not their own.
  auto sensorReader = [&](const std::string& topic, TypeSupport& type, auto* listener,
                          bool staticFrames) {
    auto& kept = sensorListeners[topic];
    if (!kept) {
      kept.reset(listener);
      DataReaderQos qos = readerQos;
      if (staticFrames) {
        // As ROS 2's static listener: what was sent before it came.
        qos.durability().kind = TRANSIENT_LOCAL_DURABILITY_QOS;
        qos.history().depth = 1;
      }
      Topic* made = participant->create_topic(topic, type.get_type_name(), TOPIC_QOS_DEFAULT);
      subscriber->create_datareader(made, qos, kept.get());
    } else {
      delete listener;
    }
    // The cast down is right because each topic is asked for with one listener type. A new request
    // on an existing topic must use that same type.
    return static_cast<std::remove_pointer_t<decltype(listener)>*>(kept.get());
  };

  // Atomic because main sets it while the streamer reads it outside `lock`.
  std::atomic<bool> quitting{false};
  // Sends each streaming robot's command again about 20 times a second. It captures main's locals
  // by reference, so it must be joined before they go.
  std::thread streamer([&] {
    while (!quitting) {
      {
        std::lock_guard<std::mutex> hold(lock);
        for (auto& entry : robots) {
          if (entry.second->streaming) WriteCommand(*entry.second);
        }
      }
      // Sleeps with the lock released, or requests would hardly get a turn.
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  });

  // Written once everything is set up. The flush matters because stdout is buffered in blocks when
  // it goes to a pipe, and the other side would wait in vain.
  std::printf("ready\n");
  std::fflush(stdout);
  // End of input closes the operator just as `quit` does.
  for (std::string line; std::getline(std::cin, line);) {
    std::istringstream in(line);
    // Missing fields keep these defaults, and once one number fails to parse the rest stay 0.
    // "drive r1 0.2" gives a = 0.2 and b = c = 0: straight ahead, with a current stamp.
    std::string word, ns = "-";
    double a = 0, b = 0, c = 0, d = 0;
    in >> word >> ns >> a >> b >> c >> d;
    if (word == "quit") break;
    if (word == "drive") {
      std::lock_guard<std::mutex> hold(lock);
      Robot& robot = find(ns);
      // Twist is the default; a kind chosen earlier by `use` stays.
      if (!robot.cmdVel) use(robot, ns, Kind::Twist);
      robot.twist = Twist_();
      robot.twist.linear().x(a);
      robot.twist.angular().z(b);
      robot.age = c;
      robot.streaming = true;
      // Sends the first command at once instead of leaving it to the streamer's next round, up to
      // 50 ms later. The streamer then repeats it until `quiet` or `use`.
      WriteCommand(robot);
      std::printf("drive\tok\n");
    } else if (word == "use") {
      // The third field is a word here, which the numeric parse above cannot read, so the line is
      // split again.
      std::istringstream again(line);
      std::string kind;
      again >> word >> ns >> kind;
      std::lock_guard<std::mutex> hold(lock);
      Robot& robot = find(ns);
      // Streaming stops even if the kind turns out to be unknown; another `drive` starts it again.
      robot.streaming = false;
      if (kind != "twist" && kind != "stamped" && kind != "besteffort") {
        std::printf("error\tunknown command kind '%s'\n", kind.c_str());
      } else {
        use(robot, ns,
            kind == "twist"     ? Kind::Twist
            : kind == "stamped" ? Kind::Stamped
                                : Kind::BestEffort);
        std::printf("use\t%s\n", robot.cmdVel ? "ok" : "none");
      }
    } else if (word == "setpose") {
      Robot* robot;
      {
        std::lock_guard<std::mutex> hold(lock);
        // Just the lookup is locked. The wait below can last 30 s, and the streamer has to keep
        // commanding meanwhile.
        robot = &find(ns);
      }
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      PublicationMatchedStatus status;
      robot->setPose->get_publication_matched_status(status);
      // The writer is volatile, so a pose written before a reader has matched would be lost to
      // that reader.
      while (status.current_count == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        robot->setPose->get_publication_matched_status(status);
      }
      PoseWithCovarianceStamped_ pose;
      pose.header().frame_id("odom");
      pose.pose().pose().position().x(a);
      pose.pose().pose().position().y(b);
      // The request carries just z and w of the quaternion, a turn about the vertical axis: 90
      // degrees is z = w = 0.7071.
      pose.pose().pose().orientation().z(c);
      pose.pose().pose().orientation().w(d);
      // Without a reader nothing is written. "ok" means that the write was accepted, not that the
      // robot has applied the pose.
      const bool sent = status.current_count > 0 && robot->setPose->write(&pose);
      std::printf("setpose\t%s\n", sent ? "ok" : "none");
    } else if (word == "endpoints") {
      // The 24 digits of this participant's GUID prefix; endpoints that begin with them are the
      // operator's own and are left out.
      const std::string own = Hex(participant->guid()).substr(0, 24);
      for (const auto& [guid, endpoint] : discovered.All()) {
        if (guid.rfind(own, 0) == 0) continue;
        // The dashes hold the places of columns that this operator does not report, so the GUID
        // keeps its position.
        std::printf("endpoint\t%s\t%s\t%s\t-\t-\t-\t-\t%s\t\n", endpoint.kind.c_str(),
                    endpoint.topic.c_str(), endpoint.type.c_str(), guid.c_str());
      }
      std::printf("endpoints\tend\n");
    } else if (word == "discovery") {
      // ns holds the wait in milliseconds here.
      const auto deadline =
          std::chrono::steady_clock::now() + std::chrono::milliseconds(std::atol(ns.c_str()));
      std::vector<ParticipantEntitiesInfo_> infos;
      // Ends with the first batch that holds anything, so a participant that announces itself
      // later is not in this answer.
      while (infos.empty() && std::chrono::steady_clock::now() < deadline) {
        ParticipantEntitiesInfo_ info;
        SampleInfo sample;
        // Reading leaves the samples in the reader but marks them as read, and the next call
        // passes over those. A later request therefore sees what has come since.
        while (discoveryReader->read_next_sample(&info, &sample) == ReturnCode_t::RETCODE_OK) {
          if (sample.valid_data) infos.push_back(info);
        }
        if (infos.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      // Joins the ids with commas; an empty list gives an empty field, so the columns stay in
      // place.
      auto gids = [](const std::vector<rmw_dds_common::msg::dds_::Gid_>& list) {
        std::string text;
        for (const auto& gid : list) {
          text += (text.empty() ? "" : ",") + Hex(gid.data().data(), gid.data().size());
        }
        return text;
      };
      // One line per node, with its participant's id repeated on each. A participant without nodes
      // prints nothing.
      for (const auto& info : infos) {
        for (const auto& node : info.node_entities_info_seq()) {
          std::printf("node\t%s\t%s\t%s\t%s\t%s\n",
                      Hex(info.gid().data().data(), info.gid().data().size()).c_str(),
                      node.node_namespace().c_str(), node.node_name().c_str(),
                      gids(node.reader_gid_seq()).c_str(), gids(node.writer_gid_seq()).c_str());
        }
      }
      std::printf("discovery\tend\n");
    } else if (word == "quiet") {
      std::lock_guard<std::mutex> hold(lock);
      // Just ends the repetition; no zero command is sent. To order a stop, use `drive` with
      // zeros.
      find(ns).streaming = false;
      std::printf("quiet\tok\n");
    } else if (word == "matched") {
      Robot* robot;
      {
        std::lock_guard<std::mutex> hold(lock);
        robot = &find(ns);
        // There must be a cmd_vel writer before anything can match it.
        if (!robot->cmdVel) use(*robot, ns, Kind::Twist);
      }
      const auto deadline =
          std::chrono::steady_clock::now() + std::chrono::milliseconds(static_cast<long>(a));
      bool matched = false;
      while (!matched && std::chrono::steady_clock::now() < deadline) {
        PublicationMatchedStatus publication;
        SubscriptionMatchedStatus subscription;
        robot->cmdVel->get_publication_matched_status(publication);
        robot->odom->get_subscription_matched_status(subscription);
        // Both directions are needed: a reader for cmd_vel and a writer of odom. With a wait of 0
        // the loop is not entered and the answer is "none".
        matched = publication.current_count > 0 && subscription.current_count > 0;
        if (!matched) std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      std::printf("matched\t%s\n", matched ? "ok" : "none");
    } else if (word == "odom") {
      Robot* robot;
      {
        std::lock_guard<std::mutex> hold(lock);
        robot = &find(ns);
      }
      Odometry_ odom;
      if (robot->listener.Next(std::chrono::milliseconds(static_cast<long>(a)), odom)) {
        PrintOdometry(odom);
      } else {
        std::printf("odom\tnone\n");
      }
    } else if (word == "irraw") {
      // On the first request the reader is new, so the wait has to cover discovery and matching as
      // well as the next sample.
      auto* listener = sensorReader(Prefix(ns) + "ir/raw", rawType,
                                    new LatestListener<UInt8MultiArray_>(), false);
      UInt8MultiArray_ raw;
      if (!listener->Next(std::chrono::milliseconds(static_cast<long>(a)), raw)) {
        std::printf("irraw\tnone\n");
      } else {
        const auto& dim = raw.layout().dim();
        // Without a dimension it prints an empty label and two zeros, so the readings still start
        // at the fifth field.
        std::printf("irraw\t%s\t%u\t%u", dim.empty() ? "" : dim[0].label().c_str(),
                    dim.empty() ? 0u : dim[0].size(), dim.empty() ? 0u : dim[0].stride());
        for (const auto value : raw.data()) std::printf("\t%u", static_cast<unsigned>(value));
        std::printf("\n");
      }
    } else if (word == "range") {
      // "range NS N MS": the sensor's number, then the wait.
      const std::string topic = Prefix(ns) + "ir/" + std::to_string(static_cast<int>(a));
      auto* listener = sensorReader(topic, rangeType, new LatestListener<Range_>(), false);
      Range_ range;
      if (!listener->Next(std::chrono::milliseconds(static_cast<long>(b)), range)) {
        std::printf("range\tnone\n");
      } else {
        std::printf("range\t%s\t%u\t%.6g\t%.6g\t%.6g\t%.6g\n", range.header().frame_id().c_str(),
                    static_cast<unsigned>(range.radiation_type()), range.field_of_view(),
                    range.min_range(), range.max_range(), range.range());
      }
    } else if (word == "tfstatic") {
      auto* listener =
          sensorReader(Prefix(ns) + "tf_static", tfType, new LatestListener<TFMessage_>(), true);
      TFMessage_ message;
      // Static transforms may be sent just once, and an earlier request may already have received
      // them. Hence `stored`: waiting for a fresh sample could time out with the answer already at
      // hand.
      if (!listener->Next(std::chrono::milliseconds(static_cast<long>(a)), message, true)) {
        std::printf("tfstatic\tnone\n");
      } else {
        std::printf("tfstatic\t%zu", message.transforms().size());
        for (const auto& transform : message.transforms()) {
          std::printf("\t%s\t%s\t%.6g\t%.6g\t%.6g\t%.6g", transform.header().frame_id().c_str(),
                      transform.child_frame_id().c_str(), transform.transform().translation().x(),
                      transform.transform().translation().y(), transform.transform().rotation().z(),
                      transform.transform().rotation().w());
        }
        std::printf("\n");
      }
    } else if (word == "sensordiag") {
      // Several publishers may share this topic. The filter drops arrays without the board's
      // status, so they do not use up the request's wait.
      auto* listener =
          sensorReader(Prefix(ns) + "diagnostics", diagnosticsType,
                       new LatestListener<DiagnosticArray_>([](const DiagnosticArray_& array) {
                         return SensorStatus(array) != nullptr;
                       }),
                       false);
      DiagnosticArray_ array;
      if (!listener->Next(std::chrono::milliseconds(static_cast<long>(a)), array)) {
        std::printf("sensordiag\tnone\n");
      } else {
        // Cannot be null, since the filter lets through only arrays that hold this status. It
        // points into the local `array`.
        const auto* status = SensorStatus(array);
        std::printf("sensordiag\t%u\t%s\n", static_cast<unsigned>(status->level()),
                    status->message().c_str());
      }
    } else {
      std::printf("error\tunknown request '%s'\n", word.c_str());
    }
    // One flush for every branch above, so each answer leaves before the next request is read.
    std::fflush(stdout);
  }
  // The streamer has to end before the writers it uses are deleted.
  quitting = true;
  streamer.join();
  // Fast DDS refuses to delete a participant that still has entities. This also ends the readers
  // before their listeners, which are main's locals, are destroyed.
  participant->delete_contained_entities();
  DomainParticipantFactory::get_instance()->delete_participant(participant);
  return 0;
}
