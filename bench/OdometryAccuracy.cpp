// Drives the simulated robot over a fixed course of about 10 m and compares
// the odometer's final pose with the simulator's true pose, for several
// odometer rates at once, beside the truncation bound of the odometer's
// second-order arc model for the same course.
#include <RovikDrive/RCMotion.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

#include "RcmSim/SimulatedRcm.h"

namespace {

struct Leg {
  const char* what;
  double v;        // m/s
  double w;        // rad/s
  double seconds;  // duration
};

// Straight runs, turns in place and arcs: 9.9 m for the robot's centre.
const Leg kCourse[] = {
    {"straight", 0.5, 0.0, 5.0}, {"turn", 0.0, 1.2, 1.309}, {"arc", 0.4, 0.5, 5.0},
    {"straight", 0.6, 0.0, 3.0}, {"turn", 0.0, -1.0, 1.0},  {"arc", 0.5, -0.8, 3.0},
    {"straight", 0.4, 0.0, 3.0}, {"arc", 0.35, 1.0, 2.5},
};

// Bound of the model's truncation error over the course at `rate` passes per
// second: per pass, the along-track term errs by at most d * a^4 / 120 and the
// cross-track term by d * a^3 / 24 (d the centre's path, a the turn angle).
double TruncationBound(double rate) {
  double bound = 0.0;
  for (const Leg& leg : kCourse) {
    const double passes = leg.seconds * rate;
    const double d = std::fabs(leg.v) / rate;
    const double a = std::fabs(leg.w) / rate;
    bound += passes * (d * std::pow(a, 3) / 24 + d * std::pow(a, 4) / 120);
  }
  return bound;
}

double CourseLength() {
  double length = 0.0;
  for (const Leg& leg : kCourse) length += std::fabs(leg.v) * leg.seconds;
  return length;
}

struct Run {
  double rate;
  std::unique_ptr<RcmSim::SimulatedRcm> sim;
  std::unique_ptr<RovikSerialWrapper::RCMotion> robot;
};

}  // namespace

int main() {
  const double rates[] = {10, 20, 50, 100};
  std::vector<Run> runs;
  for (double rate : rates) {
    Run run{rate, std::make_unique<RcmSim::SimulatedRcm>(),
            std::make_unique<RovikSerialWrapper::RCMotion>()};
    if (!run.robot->RCMInit(run.sim->PortPath().c_str())) return 1;
    run.robot->WheelInit();
    // The odometer's pose starts at its first reading: take it before driving.
    const std::size_t sent = run.sim->PacketCount();
    run.robot->OdometryInit(rate);
    if (!run.sim->WaitForPackets(sent + 2, std::chrono::seconds(10))) return 1;
    runs.push_back(std::move(run));
  }

  std::printf("Odometry accuracy: %.1f m course on the simulated robot, driven in real time\n",
              CourseLength());
  for (const Leg& leg : kCourse) {
    std::printf("  %-8s v=%5.2f m/s  w=%5.2f rad/s  for %.2f s\n", leg.what, leg.v, leg.w,
                leg.seconds);
    std::fflush(stdout);
    const auto until = std::chrono::steady_clock::now() +
                       std::chrono::microseconds(static_cast<long>(leg.seconds * 1e6));
    for (Run& run : runs) run.robot->Move(leg.v, leg.w);
    std::this_thread::sleep_until(until);
  }
  for (Run& run : runs) run.robot->Move(0, 0);
  // Let every odometer make a few passes on the stopped robot.
  std::this_thread::sleep_for(std::chrono::milliseconds(400));

  std::printf(
      "\n| rate (1/s) | position error (m) | heading error (rad) | truncation bound (m) |\n");
  std::printf("|-----------:|-------------------:|--------------------:|---------------------:|\n");
  for (Run& run : runs) {
    double x = 0;
    double y = 0;
    double theta = 0;
    run.robot->Position(x, y, theta);
    const RcmSim::Pose truth = run.sim->TruePose();
    const double position = std::hypot(x - truth.x, y - truth.y);
    const double heading = std::fabs(theta - truth.theta);
    std::printf("| %10.0f | %18.6f | %19.6f | %20.6f |\n", run.rate, position, heading,
                TruncationBound(run.rate));
    run.robot->WheelKillPower();
  }
  return 0;
}
