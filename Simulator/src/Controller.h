// The controller's behaviour: what each packet does to the axes and the robot,
// and what it answers, apart from how the answer travels the line.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "RobotModel.h"

namespace RcmSim {

class Controller {
 public:
  // With `manualClock`, the robot moves only when the test advances it; with
  // `stampReplies`, a query answers the packet's number instead of a value.
  Controller(bool manualClock, bool stampReplies);

  // The reply to `packet` (whole, its checksum right), the `serial`-th packet
  // counting from 0, once it took effect; `log`, if given, gets what the
  // packet made the robot do.
  std::vector<std::uint8_t> Handle(const std::vector<std::uint8_t>& packet, std::uint64_t serial,
                                   std::string* log);

  // Moves the robot on to now, unless the clock is the test's.
  void CatchUp();

  std::uint16_t Power(int axis) const { return power[axis]; }
  // The velocity set for the next update.
  std::int32_t PendingVelocity(int axis) const { return pendingVelocity[axis]; }
  RobotModel& Model() { return model; }
  const RobotModel& Model() const { return model; }

 private:
  using Clock = std::chrono::steady_clock;

  const bool manualClock;
  const bool stampReplies;
  std::array<std::uint16_t, 2> power{};
  std::array<std::int32_t, 2> pendingVelocity{};
  RobotModel model;
  Clock::time_point modelTime;
};

}  // namespace RcmSim
