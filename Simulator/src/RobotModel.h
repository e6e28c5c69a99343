// The robot as the controller moves it: wheel velocities in controller units,
// encoder counts, and the pose those wheels trace on the floor.
#pragma once

#include <array>
#include <cstdint>

#include "RcmSim/SimulatedRcm.h"

namespace RcmSim {

class RobotModel {
 public:
  // Moves the wheels on at their current velocities for this long; the motion
  // between two calls is exact for velocities that stay constant.
  void Advance(double seconds);

  std::int32_t WheelVelocity(int axis) const { return velocity[axis]; }
  void SetWheelVelocity(int axis, std::int32_t units) { velocity[axis] = units; }

  // The count as the encoder reports it: the nearest whole count, wrapping
  // modulo 2^32.
  std::int32_t EncoderCount(int axis) const;
  void SetEncoderCount(int axis, std::int32_t value) { counts[axis] = value; }

  const Pose& TruePose() const { return pose; }
  void SetTruePose(const Pose& newPose) { pose = newPose; }

 private:
  std::array<std::int32_t, 2> velocity{};
  // Kept within the int32 range so wrapping loses no fraction of a count.
  std::array<double, 2> counts{};
  Pose pose;
};

}  // namespace RcmSim
