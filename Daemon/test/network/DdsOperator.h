// The tests' side of rovikd on the network: a simulated robot with rovikd on
// its line in one network namespace, and an operator program (Cyclone DDS or
// Fast DDS) in another, asked one line at a time.
#pragma once

#include <array>
#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "RcmSim/SimulatedRcm.h"
#include "TestSupport/ChildProcess.h"

namespace RovikdTest {

using TestSupport::ChildProcess;

// Cyclone's configuration that holds DDS to one interface of the namespace.
std::string CycloneOn(const std::string& interface);

struct Odometry {
  std::string frame, child;
  double stamp = 0.0;  // seconds since the epoch
  double x = 0, y = 0, z = 0, qx = 0, qy = 0, qz = 0, qw = 0;
  double vx = 0, vy = 0, vz = 0, ax = 0, ay = 0, az = 0;
  std::array<double, 36> poseCovariance{}, twistCovariance{};
  double Yaw() const { return 2 * std::atan2(qz, qw); }
};

class DdsOperator {
 public:
  DdsOperator(const std::string& program, const std::string& netns,
              const std::vector<std::string>& environment);
  // The answer's fields (split at tabs) to a request whose answer starts with
  // `word`; throws std::runtime_error when none comes within `timeout`.
  std::vector<std::string> Ask(const std::string& request,
                               std::chrono::milliseconds timeout = std::chrono::seconds(30));
  // Lines up to the one saying "WORD\tend" (WORD the request's first), for
  // endpoints, userdata and discovery.
  std::vector<std::vector<std::string>> AskList(const std::string& request);
  // Waits until rovikd's cmd_vel reader and odom writer for `ns` ("-": none) match.
  bool Matched(const std::string& ns);
  void Drive(const std::string& ns, double v, double w);
  // The next odom sample, if one comes within `ms`.
  std::optional<Odometry> NextOdometry(const std::string& ns, int ms = 10000);
  ChildProcess& Process() { return child; }

 private:
  ChildProcess child;
};

// A simulated controller in this process and rovikd on its line, run in `netns`.
class RobotUnderTest {
 public:
  RobotUnderTest(const std::string& netns, const std::vector<std::string>& options,
                 const std::vector<std::string>& environment);
  RcmSim::SimulatedRcm& Sim() { return sim; }
  ChildProcess& Daemon() { return *daemon; }
  // Whether the simulated wheels turn as Move(v, w) sets them.
  bool DrivesAt(double v, double w) const;
  bool Stopped() const;

 private:
  RcmSim::SimulatedRcm sim;
  std::unique_ptr<ChildProcess> daemon;
};

// Polls a condition that has no event to wait on.
bool Eventually(const std::function<bool()>& condition,
                std::chrono::milliseconds timeout = std::chrono::seconds(20));

}  // namespace RovikdTest
