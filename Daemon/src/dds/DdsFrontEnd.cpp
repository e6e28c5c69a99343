#include "DdsFrontEnd.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cinttypes>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "DdsSensorTopics.h"
#include "LinkDiagnostics.h"
#include "RosMessages.h"
#include "RosNames.h"
#include "RosQos.h"
#include "dds/dds.h"

namespace Rovikd {

namespace {

using namespace std::chrono_literals;

constexpr char kUserData[] = "enclave=/;";  // what a ROS 2 participant announces
constexpr auto kDiagnosticsPeriod = 1s;
constexpr std::uint32_t kTakeBatch = 16;

dds_entity_t Checked(dds_entity_t entity, const std::string& what) {
  if (entity < 0) {
    throw FrontEndFailure("DDS: cannot create " + what + ": " + dds_strretcode(entity));
  }
  return entity;
}

builtin_interfaces_msg_dds__Time_ Stamp(std::chrono::system_clock::time_point when) {
  const auto since = when.time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since);
  const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(since - seconds);
  return {static_cast<std::int32_t>(seconds.count()),
          static_cast<std::uint32_t>(nanoseconds.count())};
}

// Strings of the messages point into these; they live as long as the front end.
char* Text(const std::string& text) { return const_cast<char*>(text.c_str()); }

// The topics of one robot and its share of the core's readings.
struct RobotTopics {
  RobotCore* core = nullptr;
  std::string prefix;
  std::string odomFrame, baseFrame;
  dds_entity_t cmdVel = 0, odom = 0, tf = 0, diagnostics = 0;
  RobotCore::Subscription readings;
};

class DdsFrontEnd : public FrontEnd {
 public:
  DdsFrontEnd(const std::vector<RobotCore*>& robots, unsigned domainId, const SensorFeed& feed)
      : domain(domainId), sensors(feed) {
    dds_qos_t* participantQos = dds_create_qos();
    dds_qset_userdata(participantQos, kUserData, sizeof kUserData - 1);
    participant = dds_create_participant(domain, participantQos, nullptr);
    dds_delete_qos(participantQos);
    if (participant < 0) {
      throw FrontEndFailure(std::string("DDS: cannot join domain ") + std::to_string(domain) +
                            ": " + dds_strretcode(participant) +
                            "; check CYCLONEDDS_URI and the network interfaces it names");
    }
    try {
      Create(robots);
    } catch (...) {
      Stop();
      throw;
    }
  }

  ~DdsFrontEnd() override { Stop(); }

  std::string Describe() const override {
    std::string text = "DDS domain " + std::to_string(domain) + ", topics";
    for (const auto& robot : topics) {
      text += " " + robot->prefix + "{cmd_vel,odom,tf,diagnostics}";
    }
    if (sensorTopics) text += " " + sensorTopics->Describe();
    return text;
  }

  void Stop() override {
    {
      std::lock_guard<std::mutex> hold(lock);
      stopping = true;
    }
    wake.notify_all();
    for (auto& robot : topics) robot->readings.Reset();
    if (diagnosticsThread.joinable()) diagnosticsThread.join();
    sensorTopics.reset();
    // Waits for the listeners' callbacks to return; none comes after it.
    if (participant > 0) dds_delete(participant);
    participant = 0;
  }

 private:
  void Create(const std::vector<RobotCore*>& robots) {
    dds_qos_t* qos = Dds::RosDefaultQos();
    struct QosOwner {
      dds_qos_t* qos;
      ~QosOwner() { dds_delete_qos(qos); }
    } owner{qos};
    for (RobotCore* core : robots) {
      auto robot = std::make_unique<RobotTopics>();
      robot->core = core;
      const std::string& ns = core->Settings().name;
      robot->prefix = Dds::TopicPrefix(ns);
      robot->odomFrame = Dds::FrameName(ns, "odom");
      robot->baseFrame = Dds::FrameName(ns, "base_link");

      const std::string cmdVelName = robot->prefix + "cmd_vel";
      const dds_entity_t cmdVelTopic =
          Checked(dds_create_topic(participant, &geometry_msgs_msg_dds__Twist__desc,
                                   cmdVelName.c_str(), qos, nullptr),
                  "topic " + cmdVelName);
      dds_listener_t* listener = dds_create_listener(robot.get());
      dds_lset_data_available(listener, OnCommand);
      dds_lset_subscription_matched(listener, OnMatched);
      robot->cmdVel = dds_create_reader(participant, cmdVelTopic, qos, listener);
      dds_delete_listener(listener);
      Checked(robot->cmdVel, "reader of " + cmdVelName);

      robot->odom = Writer(robot->prefix + "odom", &nav_msgs_msg_dds__Odometry__desc, qos);
      robot->tf = Writer(robot->prefix + "tf", &tf2_msgs_msg_dds__TFMessage__desc, qos);
      robot->diagnostics = Writer(robot->prefix + "diagnostics",
                                  &diagnostic_msgs_msg_dds__DiagnosticArray__desc, qos);
      topics.push_back(std::move(robot));
    }
    // Cyclone's writes are safe from any thread: each reading goes out on the core's.
    for (auto& robot : topics) {
      RobotTopics* published = robot.get();
      robot->readings = robot->core->Subscribe(
          [published](const OdometrySample& sample) { WriteOdometry(*published, sample); });
    }
    if (sensors.reader != nullptr) {
      sensorTopics = std::make_unique<DdsSensorTopics>(
          participant, topics.front()->core->Settings().name, sensors);
    }
    diagnosticsThread = std::thread([this] { PublishDiagnostics(); });
  }

  dds_entity_t Writer(const std::string& name, const dds_topic_descriptor_t* type,
                      const dds_qos_t* qos) {
    const dds_entity_t topic =
        Checked(dds_create_topic(participant, type, name.c_str(), qos, nullptr), "topic " + name);
    return Checked(dds_create_writer(participant, topic, qos, nullptr), "writer of " + name);
  }

  static void OnCommand(dds_entity_t reader, void* context) {
    auto* robot = static_cast<RobotTopics*>(context);
    std::array<geometry_msgs_msg_dds__Twist_, kTakeBatch> twists{};
    std::array<void*, kTakeBatch> samples{};
    std::array<dds_sample_info_t, kTakeBatch> infos{};
    for (std::size_t i = 0; i < kTakeBatch; ++i) samples[i] = &twists[i];
    for (;;) {
      const dds_return_t count =
          dds_take(reader, samples.data(), infos.data(), kTakeBatch, kTakeBatch);
      if (count <= 0) return;
      for (dds_return_t i = 0; i < count; ++i) {
        const std::size_t at = static_cast<std::size_t>(i);
        if (!infos[at].valid_data) continue;
        // The wheels can only go forward and turn; the other fields mean nothing here.
        robot->core->Drive(twists[at].linear.x, twists[at].angular.z);
      }
    }
  }

  static void OnMatched(dds_entity_t, const dds_subscription_matched_status_t status,
                        void* context) {
    auto* robot = static_cast<RobotTopics*>(context);
    if (status.current_count == 0 && status.current_count_change < 0) {
      robot->core->CommanderGone("the last publisher of " + robot->prefix + "cmd_vel");
    }
  }

  static void WriteOdometry(RobotTopics& robot, const OdometrySample& sample) {
    const Dds::Quaternion heading = Dds::YawQuaternion(sample.theta);
    const geometry_msgs_msg_dds__Quaternion_ rotation = {heading.x, heading.y, heading.z,
                                                         heading.w};
    const std_msgs_msg_dds__Header_ header = {Stamp(sample.stamp), Text(robot.odomFrame)};

    nav_msgs_msg_dds__Odometry_ odom{};
    odom.header = header;
    odom.child_frame_id = Text(robot.baseFrame);
    odom.pose.pose.position = {sample.x, sample.y, 0.0};
    odom.pose.pose.orientation = rotation;
    const auto poseCovariance = Dds::DiagonalCovariance(Dds::kPoseVariance);
    std::copy(poseCovariance.begin(), poseCovariance.end(), odom.pose.covariance);
    // Measured in the robot's own frame, as the child frame says.
    odom.twist.twist.linear = {sample.v, 0.0, 0.0};
    odom.twist.twist.angular = {0.0, 0.0, sample.w};
    const auto twistCovariance = Dds::DiagonalCovariance(Dds::kTwistVariance);
    std::copy(twistCovariance.begin(), twistCovariance.end(), odom.twist.covariance);
    dds_write(robot.odom, &odom);

    geometry_msgs_msg_dds__TransformStamped_ transform{};
    transform.header = header;
    transform.child_frame_id = Text(robot.baseFrame);
    transform.transform.translation = {sample.x, sample.y, 0.0};
    transform.transform.rotation = rotation;
    tf2_msgs_msg_dds__TFMessage_ message{};
    message.transforms._length = message.transforms._maximum = 1;
    message.transforms._buffer = &transform;
    dds_write(robot.tf, &message);
  }

  void PublishDiagnostics() {
    std::unique_lock<std::mutex> hold(lock);
    auto due = std::chrono::steady_clock::now();
    while (!stopping) {
      if (wake.wait_until(hold, due, [this] { return stopping; })) break;
      hold.unlock();
      for (auto& robot : topics) WriteDiagnostics(*robot, robot->core->Health());
      if (sensorTopics) sensorTopics->WriteDiagnostics(topics.front()->diagnostics);
      due += kDiagnosticsPeriod;
      hold.lock();
    }
  }

  static void WriteDiagnostics(RobotTopics& robot, const LinkHealth& health) {
    const std::vector<DiagnosticValue> pairs = DiagnosticValues(health);
    std::vector<diagnostic_msgs_msg_dds__KeyValue_> values(pairs.size());
    for (std::size_t i = 0; i < pairs.size(); ++i) {
      values[i].key = Text(pairs[i].key);
      values[i].value = Text(pairs[i].value);
    }
    const std::string summary = health.summary;
    diagnostic_msgs_msg_dds__DiagnosticStatus_ status{};
    switch (health.level) {
      case LinkLevel::Ok:
        status.level = diagnostic_msgs_msg_dds__DiagnosticStatus_Constants_OK;
        break;
      case LinkLevel::Warn:
        status.level = diagnostic_msgs_msg_dds__DiagnosticStatus_Constants_WARN;
        break;
      case LinkLevel::Error:
        status.level = diagnostic_msgs_msg_dds__DiagnosticStatus_Constants_ERROR;
        break;
    }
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

  unsigned domain = 0;
  SensorFeed sensors;
  std::unique_ptr<DdsSensorTopics> sensorTopics;
  dds_entity_t participant = 0;
  std::vector<std::unique_ptr<RobotTopics>> topics;
  std::mutex lock;
  std::condition_variable wake;
  bool stopping = false;
  std::thread diagnosticsThread;
};

}  // namespace

std::unique_ptr<FrontEnd> StartDdsFrontEnd(const std::vector<RobotCore*>& robots, unsigned domain,
                                           const SensorFeed& sensors) {
  return std::make_unique<DdsFrontEnd>(robots, domain, sensors);
}

}  // namespace Rovikd
