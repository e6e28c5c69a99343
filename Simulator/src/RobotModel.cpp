#include "RobotModel.h"

#include <cmath>

namespace RcmSim {
namespace {

constexpr double kCountsPerUnitSecond =
    1.0 / (SimulatedRcm::kVelocityScale * SimulatedRcm::kMetresPerCount);
constexpr double kWrap = 4294967296.0;  // counts in one turn of the 32-bit register
constexpr double kHalfWrap = kWrap / 2.0;

double WrapCount(double count) {
  if (count >= -kHalfWrap && count < kHalfWrap) return count;
  count = std::fmod(count + kHalfWrap, kWrap);
  if (count < 0.0) count += kWrap;
  return count - kHalfWrap;
}

}  // namespace

void RobotModel::Advance(double seconds) {
  if (seconds <= 0.0) return;
  for (int axis = 0; axis < 2; ++axis) {
    counts[axis] = WrapCount(counts[axis] + velocity[axis] * seconds * kCountsPerUnitSecond);
  }

  // The left wheel is mounted mirrored: its positive velocity drives backwards.
  const double right = velocity[0] / SimulatedRcm::kVelocityScale;
  const double left = -velocity[1] / SimulatedRcm::kVelocityScale;
  const double v = (right + left) / 2.0;
  const double w = (right - left) / SimulatedRcm::kTrack;
  // The arc x += v/w (sin(th + w dt) - sin th), y -= v/w (cos(th + w dt) - cos th),
  // rewritten around the half angle so that small turns lose no precision and
  // w == 0 falls out as the straight line.
  const double half = w * seconds / 2.0;
  const double chordFactor = half == 0.0 ? 1.0 : std::sin(half) / half;
  const double distance = v * seconds * chordFactor;
  pose.x += distance * std::cos(pose.theta + half);
  pose.y += distance * std::sin(pose.theta + half);
  pose.theta += w * seconds;
}

std::int32_t RobotModel::EncoderCount(int axis) const {
  // Rounded to the nearest count, half away from zero, so the mirrored wheels
  // of a robot going straight read the same magnitude; 2^31 wraps to -2^31.
  const auto nearest = static_cast<std::int64_t>(std::round(counts[axis]));
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(nearest));
}

}  // namespace RcmSim
