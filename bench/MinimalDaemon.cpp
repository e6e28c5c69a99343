// The least a daemon does to serve a robot over DDS, as the baseline of
// rovikd's benchmarks: one reader of rt/cmd_vel that calls Move on each
// Twist, one thread that waits for each odometer pass and writes it to
// rt/odom. No checks, no watchdog of its own, no diagnostics, no tf.
//   minimal-daemon PORT RATE     domain from ROS_DOMAIN_ID, as rovikd
// It says "started:" on standard error once it serves, and stops on SIGTERM.
#include <signal.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "RosMessages.h"
#include "RovikDrive/RCMotion.h"
#include "dds/RosQos.h"
#include "dds/dds.h"
#include "ros/RosNames.h"

namespace {

using RovikSerialWrapper::OdometrySample;
using RovikSerialWrapper::RCMotion;

constexpr std::uint32_t kTakeBatch = 16;
constexpr std::uint32_t kPatienceMs =
    1000;  // a wait for a pass; the loop checks for a stop between

std::atomic<bool> stopping{false};

void OnCommand(dds_entity_t reader, void* context) {
  auto* robot = static_cast<RCMotion*>(context);
  std::array<geometry_msgs_msg_dds__Twist_, kTakeBatch> twists{};
  std::array<void*, kTakeBatch> samples{};
  std::array<dds_sample_info_t, kTakeBatch> infos{};
  for (std::size_t i = 0; i < kTakeBatch; ++i) samples[i] = &twists[i];
  dds_return_t count;
  while ((count = dds_take(reader, samples.data(), infos.data(), kTakeBatch, kTakeBatch)) > 0) {
    for (dds_return_t i = 0; i < count; ++i) {
      const auto at = static_cast<std::size_t>(i);
      if (infos[at].valid_data) robot->Move(twists[at].linear.x, twists[at].angular.z);
    }
  }
}

void PublishReadings(RCMotion& robot, dds_entity_t odom) {
  const auto poseCovariance = Rovikd::Ros::DiagonalCovariance(Rovikd::Ros::kPoseVariance);
  const auto twistCovariance = Rovikd::Ros::DiagonalCovariance(Rovikd::Ros::kTwistVariance);
  char odomFrame[] = "odom";
  char baseFrame[] = "base_link";
  std::uint64_t after = 0;
  OdometrySample sample;
  while (!stopping) {
    if (!robot.WaitOdometry(after, kPatienceMs, sample)) continue;
    after = sample.sequence;
    nav_msgs_msg_dds__Odometry_ message{};
    message.header.stamp = {static_cast<std::int32_t>(sample.stampMicros / 1000000),
                            static_cast<std::uint32_t>(sample.stampMicros % 1000000 * 1000)};
    message.header.frame_id = odomFrame;
    message.child_frame_id = baseFrame;
    message.pose.pose.position = {sample.x, sample.y, 0.0};
    const Rovikd::Ros::Quaternion rotation = Rovikd::Ros::YawQuaternion(sample.theta);
    message.pose.pose.orientation = {rotation.x, rotation.y, rotation.z, rotation.w};
    std::copy(poseCovariance.begin(), poseCovariance.end(), message.pose.covariance);
    message.twist.twist.linear = {sample.v, 0.0, 0.0};
    message.twist.twist.angular = {0.0, 0.0, sample.w};
    std::copy(twistCovariance.begin(), twistCovariance.end(), message.twist.covariance);
    dds_write(odom, &message);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: minimal-daemon PORT RATE\n");
    return 2;
  }
  // Taken by sigwait below rather than by a handler; blocked before any thread starts.
  sigset_t stops;
  sigemptyset(&stops);
  sigaddset(&stops, SIGTERM);
  sigaddset(&stops, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stops, nullptr);

  RCMotion robot;
  robot.SetOwnLock(true);
  robot.SetStopOnClose(true);
  if (!robot.RCMInit(argv[1])) return 1;
  robot.WheelInit();
  robot.OdometryInit(std::atof(argv[2]));

  const char* domainVariable = std::getenv("ROS_DOMAIN_ID");
  const dds_entity_t participant = dds_create_participant(
      domainVariable != nullptr ? static_cast<dds_domainid_t>(std::atoi(domainVariable)) : 0,
      nullptr, nullptr);
  if (participant < 0) {
    std::fprintf(stderr, "DDS: %s\n", dds_strretcode(participant));
    return 1;
  }
  dds_qos_t* qos = Rovikd::Dds::RosDefaultQos();
  dds_listener_t* listener = dds_create_listener(&robot);
  dds_lset_data_available(listener, OnCommand);
  const dds_entity_t cmdVel =
      dds_create_reader(participant,
                        dds_create_topic(participant, &geometry_msgs_msg_dds__Twist__desc,
                                         "rt/cmd_vel", qos, nullptr),
                        qos, listener);
  dds_delete_listener(listener);
  const dds_entity_t odom = dds_create_writer(
      participant,
      dds_create_topic(participant, &nav_msgs_msg_dds__Odometry__desc, "rt/odom", qos, nullptr),
      qos, nullptr);
  dds_delete_qos(qos);
  if (cmdVel < 0 || odom < 0) {
    std::fprintf(stderr, "DDS: cannot create the reader or the writer\n");
    return 1;
  }
  std::thread readings([&] { PublishReadings(robot, odom); });
  std::fprintf(stderr, "started: minimal daemon on %s\n", argv[1]);
  int received = 0;
  sigwait(&stops, &received);
  stopping = true;
  readings.join();
  // Waits for a listener's call under way; none comes after it.
  dds_delete(participant);
  return 0;
}
