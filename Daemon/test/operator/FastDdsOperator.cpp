// The tests' operator on Fast DDS, with types that fastddsgen made from the
// same IDL file as rovikd's: a second DDS must drive the robot and read odom
// as the Cyclone operator does. It answers the same requests, those a ROS 2
// node on Fast DDS would make: drive, quiet, matched, odom (see CycloneOperator.c);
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
using geometry_msgs::msg::dds_::Twist_;
using nav_msgs::msg::dds_::Odometry_;

// Takes every odom sample and keeps the latest for the request that waits.
class OdomListener : public DataReaderListener {
 public:
  void on_data_available(DataReader* reader) override {
    Odometry_ sample;
    SampleInfo info;
    while (reader->take_next_sample(&sample, &info) == ReturnCode_t::RETCODE_OK) {
      if (!info.valid_data) continue;
      std::lock_guard<std::mutex> hold(lock);
      latest = sample;
      ++count;
      arrived.notify_all();
    }
  }

  bool Next(std::chrono::milliseconds timeout, Odometry_& out) {
    std::unique_lock<std::mutex> hold(lock);
    const unsigned long seen = count;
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

// The latest sample of any type, with the request's wait; `Keep` says which count.
template <typename T>
class LatestListener : public DataReaderListener {
 public:
  explicit LatestListener(std::function<bool(const T&)> keep = nullptr) : Keep(std::move(keep)) {}

  void on_data_available(DataReader* reader) override {
    T sample;
    SampleInfo info;
    while (reader->take_next_sample(&sample, &info) == ReturnCode_t::RETCODE_OK) {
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
    const unsigned long seen = stored ? 0 : count;
    if (!arrived.wait_for(hold, timeout, [&] { return count > seen; })) return false;
    out = latest;
    return true;
  }

 private:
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

const diagnostic_msgs::msg::dds_::DiagnosticStatus_* SensorStatus(const DiagnosticArray_& array) {
  for (const auto& status : array.status()) {
    if (status.name() == kSensorStatus) return &status;
  }
  return nullptr;
}

struct Robot {
  Topic* cmdVelTopic = nullptr;
  Topic* odomTopic = nullptr;
  DataWriter* cmdVel = nullptr;
  DataReader* odom = nullptr;
  OdomListener listener;
  Twist_ twist;
  bool streaming = false;
};

std::string Prefix(const std::string& ns) { return ns == "-" ? "rt/" : "rt/" + ns + "/"; }

void PrintOdometry(const Odometry_& odom) {
  const auto& pose = odom.pose().pose();
  const auto& twist = odom.twist().twist();
  std::printf("odom\t%s\t%s\t%d\t%u", odom.header().frame_id().c_str(),
              odom.child_frame_id().c_str(), static_cast<int>(odom.header().stamp().sec()),
              static_cast<unsigned>(odom.header().stamp().nanosec()));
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
  const DomainId_t domain = domainText && *domainText ? std::atoi(domainText) : 0;
  DomainParticipantQos participantQos;
  const std::string enclave = "enclave=/;";
  participantQos.user_data().data_vec(
      std::vector<eprosima::fastrtps::rtps::octet>(enclave.begin(), enclave.end()));
  // No participant listener, and no status for one: in Fast DDS 2.9 a listener
  // on the default mask takes the readers' data callbacks for itself.
  DomainParticipant* participant = DomainParticipantFactory::get_instance()->create_participant(
      domain, participantQos, nullptr, StatusMask::none());
  if (participant == nullptr) {
    std::fprintf(stderr, "fastdds-operator: no participant\n");
    return 1;
  }
  TypeSupport twistType(new geometry_msgs::msg::dds_::Twist_PubSubType());
  TypeSupport odomType(new nav_msgs::msg::dds_::Odometry_PubSubType());
  TypeSupport rawType(new std_msgs::msg::dds_::UInt8MultiArray_PubSubType());
  TypeSupport rangeType(new sensor_msgs::msg::dds_::Range_PubSubType());
  TypeSupport tfType(new tf2_msgs::msg::dds_::TFMessage_PubSubType());
  TypeSupport diagnosticsType(new diagnostic_msgs::msg::dds_::DiagnosticArray_PubSubType());
  for (TypeSupport* type :
       {&twistType, &odomType, &rawType, &rangeType, &tfType, &diagnosticsType}) {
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

  std::mutex lock;
  std::map<std::string, std::unique_ptr<Robot>> robots;
  auto find = [&](const std::string& ns) -> Robot& {
    auto& robot = robots[ns];
    if (!robot) {
      robot = std::make_unique<Robot>();
      robot->cmdVelTopic = participant->create_topic(Prefix(ns) + "cmd_vel",
                                                     twistType.get_type_name(), TOPIC_QOS_DEFAULT);
      robot->odomTopic = participant->create_topic(Prefix(ns) + "odom", odomType.get_type_name(),
                                                   TOPIC_QOS_DEFAULT);
      robot->cmdVel = publisher->create_datawriter(robot->cmdVelTopic, writerQos);
      robot->odom = subscriber->create_datareader(robot->odomTopic, readerQos, &robot->listener);
    }
    return *robot;
  };

  // The sensor board's readers, made at their first request and kept.
  std::map<std::string, std::unique_ptr<DataReaderListener>> sensorListeners;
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
    return static_cast<std::remove_pointer_t<decltype(listener)>*>(kept.get());
  };

  std::atomic<bool> quitting{false};
  std::thread streamer([&] {
    while (!quitting) {
      {
        std::lock_guard<std::mutex> hold(lock);
        for (auto& entry : robots) {
          if (entry.second->streaming) entry.second->cmdVel->write(&entry.second->twist);
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  });

  std::printf("ready\n");
  std::fflush(stdout);
  for (std::string line; std::getline(std::cin, line);) {
    std::istringstream in(line);
    std::string word, ns = "-";
    double a = 0, b = 0;
    in >> word >> ns >> a >> b;
    if (word == "quit") break;
    if (word == "drive") {
      std::lock_guard<std::mutex> hold(lock);
      Robot& robot = find(ns);
      robot.twist = Twist_();
      robot.twist.linear().x(a);
      robot.twist.angular().z(b);
      robot.streaming = true;
      robot.cmdVel->write(&robot.twist);
      std::printf("drive\tok\n");
    } else if (word == "quiet") {
      std::lock_guard<std::mutex> hold(lock);
      find(ns).streaming = false;
      std::printf("quiet\tok\n");
    } else if (word == "matched") {
      Robot* robot;
      {
        std::lock_guard<std::mutex> hold(lock);
        robot = &find(ns);
      }
      const auto deadline =
          std::chrono::steady_clock::now() + std::chrono::milliseconds(static_cast<long>(a));
      bool matched = false;
      while (!matched && std::chrono::steady_clock::now() < deadline) {
        PublicationMatchedStatus publication;
        SubscriptionMatchedStatus subscription;
        robot->cmdVel->get_publication_matched_status(publication);
        robot->odom->get_subscription_matched_status(subscription);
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
      auto* listener = sensorReader(Prefix(ns) + "ir/raw", rawType,
                                    new LatestListener<UInt8MultiArray_>(), false);
      UInt8MultiArray_ raw;
      if (!listener->Next(std::chrono::milliseconds(static_cast<long>(a)), raw)) {
        std::printf("irraw\tnone\n");
      } else {
        const auto& dim = raw.layout().dim();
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
        const auto* status = SensorStatus(array);
        std::printf("sensordiag\t%u\t%s\n", static_cast<unsigned>(status->level()),
                    status->message().c_str());
      }
    } else {
      std::printf("error\tunknown request '%s'\n", word.c_str());
    }
    std::fflush(stdout);
  }
  quitting = true;
  streamer.join();
  participant->delete_contained_entities();
  DomainParticipantFactory::get_instance()->delete_participant(participant);
  return 0;
}
