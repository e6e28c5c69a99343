/*
 * Runs the two ends of a DDS test as child processes: an operator program that speaks ROS topics,
 * and rovikd attached to a simulated robot. DdsOperator sends one request per line with spaces
 * between words, and reads answers whose fields are separated by tabs and begin with the request's
 * first word. RobotUnderTest looks straight into the simulator, so a command sent by the operator
 * can be checked at the wheels. Both constructors wait for their program to report that it is up
 * and throw if it doesn't.
 */
#include "DdsOperator.h"

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace RovikdTest {

namespace {

using namespace std::chrono_literals;

// An empty line gives no fields at all, which is why Ask tests for empty before it looks at the
// first one.
std::vector<std::string> Fields(const std::string& line) {
  std::vector<std::string> fields;
  std::istringstream in(line);
  for (std::string field; std::getline(in, field, '\t');) fields.push_back(field);
  return fields;
}

std::int32_t WireVelocity(double metresPerSecond) {
  return static_cast<std::int32_t>(RcmSim::SimulatedRcm::kVelocityScale * metresPerSecond);
}

}  // namespace

std::string CycloneOn(const std::string& interface) {
  return "CYCLONEDDS_URI=<CycloneDDS><Domain><General><Interfaces><NetworkInterface name=\"" +
         interface + "\" multicast=\"true\"/></Interfaces></General></Domain></CycloneDDS>";
}

// The condition is tested before the clock, so it runs at least once even with a zero timeout.
bool Eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

DdsOperator::DdsOperator(const std::string& program, const std::string& netns,
                         const std::vector<std::string>& environment)
    : child({program}, netns, environment) {
  const auto ready = child.ReadLine(60s);
  if (!ready || *ready != "ready") {
    throw std::runtime_error(program + " did not start: " + child.Errors());
  }
}

// Lines that begin with another word are skipped, while an "error" line throws. The deadline
// covers the whole exchange, so skipped lines don't extend it.
std::vector<std::string> DdsOperator::Ask(const std::string& request,
                                          std::chrono::milliseconds timeout) {
  child.Send(request);
  const std::string word = request.substr(0, request.find(' '));
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // Once the deadline has passed, the wait is 0 ms and not a negative time.
    const auto line = child.ReadLine(left.count() > 0 ? left : 0ms);
    if (!line) {
      throw std::runtime_error("no answer to '" + request +
                               "'; the operator said: " + child.Errors());
    }
    std::vector<std::string> fields = Fields(*line);
    if (!fields.empty() && fields[0] == "error") {
      throw std::runtime_error("operator: " + *line);
    }
    if (!fields.empty() && fields[0] == word) return fields;
  }
}

// Unlike Ask, this keeps each line up to the word followed by "end", and its 30 s apply to each
// line anew.
std::vector<std::vector<std::string>> DdsOperator::AskList(const std::string& request) {
  child.Send(request);
  const std::string word = request.substr(0, request.find(' '));
  std::vector<std::vector<std::string>> lines;
  for (;;) {
    const auto line = child.ReadLine(30s);
    if (!line) throw std::runtime_error("no end to the list of " + word);
    std::vector<std::string> fields = Fields(*line);
    if (fields.size() == 2 && fields[0] == word && fields[1] == "end") return lines;
    lines.push_back(fields);
  }
}

bool DdsOperator::Matched(const std::string& ns) {
  // The operator is given 30 s and the read 60 s, so its own answer, good or bad, can arrive
  // before Ask gives up.
  return Ask("matched " + ns + " 30000", 60s).at(1) == "ok";
}

void DdsOperator::Drive(const std::string& ns, double v, double w) {
  Ask("drive " + ns + " " + std::to_string(v) + " " + std::to_string(w));
}

std::optional<Odometry> DdsOperator::NextOdometry(const std::string& ns, int ms) {
  const std::vector<std::string> f = Ask("odom " + ns + " " + std::to_string(ms), 60s);
  if (f.size() == 2 && f[1] == "none") return std::nullopt;
  // 90 is the request's word, 2 frames, 2 parts of the stamp, 13 values and two 6x6 covariances: 1
  // + 2 + 2 + 13 + 72.
  if (f.size() != 90) throw std::runtime_error("odom with " + std::to_string(f.size()) + " fields");
  auto number = [&](std::size_t i) { return std::strtod(f.at(i).c_str(), nullptr); };
  Odometry odom;
  odom.frame = f[1];
  odom.child = f[2];
  odom.stamp = number(3) + number(4) * 1e-9;
  // The order here is the order on the line, fields 5 to 17; the covariances follow at 18 and 54.
  double* values[] = {&odom.x,  &odom.y,  &odom.z,  &odom.qx, &odom.qy, &odom.qz, &odom.qw,
                      &odom.vx, &odom.vy, &odom.vz, &odom.ax, &odom.ay, &odom.az};
  for (std::size_t i = 0; i < 13; ++i) *values[i] = number(5 + i);
  for (std::size_t i = 0; i < 36; ++i) {
    odom.poseCovariance[i] = number(18 + i);
    odom.twistCovariance[i] = number(54 + i);
  }
  return odom;
}

RobotUnderTest::RobotUnderTest(const std::string& netns, const std::vector<std::string>& options,
                               const std::vector<std::string>& environment) {
  // The simulator already exists when this body runs, so its port path can go into the command.
  std::vector<std::string> command = {ROVIKD, "--dds", "--port", sim.PortPath()};
  command.insert(command.end(), options.begin(), options.end());
  daemon = std::make_unique<ChildProcess>(command, netns, environment);
  if (!daemon->WaitForErrors("started:", 60s)) {
    throw std::runtime_error("rovikd did not start: " + daemon->Errors());
  }
}

bool RobotUnderTest::DrivesAt(double v, double w) const {
  const double halfTrack = RcmSim::SimulatedRcm::kTrack / 2;
  const std::int32_t tolerance = WireVelocity(0.002);
  // Wheel 1 counts the other way, hence the plus: driving straight at 0.5 m/s, wheel 0 reads
  // +WireVelocity(0.5) and wheel 1 its negative, and the sum is 0. A positive w speeds up wheel 0
  // and slows wheel 1 by half the track times w.
  return std::abs(sim.ActiveVelocity(0) - WireVelocity(v + w * halfTrack)) <= tolerance &&
         std::abs(sim.ActiveVelocity(1) + WireVelocity(v - w * halfTrack)) <= tolerance;
}

// Power must be zero as well, since a wheel commanded to zero velocity may still be driven to hold
// it.
bool RobotUnderTest::Stopped() const {
  return sim.ActiveVelocity(0) == 0 && sim.ActiveVelocity(1) == 0 && sim.Power(0) == 0 &&
         sim.Power(1) == 0;
}

}  // namespace RovikdTest
