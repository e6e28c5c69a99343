#include "OdometryThread.h"

#include <cmath>
#include <limits>

#include "Calibration.h"
#include "Protocol.h"
#include "RovikDrive/RCMotion.h"

namespace RovikSerialWrapper {

using namespace Calibration;

namespace {

// Differences of 32-bit counters wrap around like the counters themselves, so
// a counter passing its largest value is a step of one, not a jump.
std::int32_t WrappingDifference(std::int32_t a, std::int32_t b) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) - static_cast<std::uint32_t>(b));
}

std::int32_t WrappingSum(std::int32_t a, std::int32_t b) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}

}  // namespace

OdometryThread::OdometryThread(RCMotion* owner, double rate)
    : motion(owner),
      periodMs(PeriodFor(rate).value_or(0)),
      x(0.0),
      y(0.0),
      theta(0.0),
      keepRunning(1) {}

OdometryThread::~OdometryThread() { Stop(); }

std::optional<std::int32_t> OdometryThread::PeriodFor(double rate) {
  if (!std::isfinite(rate) || !(rate > 0.0)) return std::nullopt;
  const double period = std::trunc(1000.0 / rate);
  if (period > static_cast<double>(std::numeric_limits<std::int32_t>::max())) return std::nullopt;
  return static_cast<std::int32_t>(period);
}

void OdometryThread::Stop() {
  if (!finished()) keepRunning.store(0, std::memory_order_relaxed);
  waitfor();
}

void OdometryThread::SetPose(double newX, double newY, double newTheta) {
  ScopedLock hold(poseLock);
  x = newX;
  y = newY;
  theta = newTheta;
}

void OdometryThread::GetPose(double& outX, double& outY, double& outTheta) {
  ScopedLock hold(poseLock);
  outX = x;
  outY = y;
  outTheta = theta;
}

void OdometryThread::Advance(std::int32_t dR, std::int32_t dL) {
  // s is twice the centre's path, t the difference of the wheel paths.
  const double s = static_cast<double>(WrappingSum(dR, dL)) * kMetresPerCount;
  const double t = static_cast<double>(WrappingDifference(dR, dL)) * kMetresPerCount;
  // Along and across the old heading for an arc, to second order in its angle.
  const double along = (s / 2) * (1 - t * t / kChordConstant);
  const double dTheta = t / kTrack;
  const double across = s * dTheta / 4;

  poseLock.Enter();
  const double c = std::cos(theta);
  const double sn = std::sin(theta);
  x = x + c * along - sn * across;
  y = y + sn * along + c * across;
  theta = theta + dTheta;
  poseLock.Leave();
}

void OdometryThread::execute() {
  std::int32_t prevRight = 0;
  std::int32_t prevLeft = 0;
  // Without a good first reading there is nothing to measure the next one from.
  bool haveReading = motion->QueryPair(Protocol::kReadPosition, prevRight, prevLeft);
  psleep(periodMs);
  while (keepRunning.load(std::memory_order_relaxed) != 0) {
    std::int32_t right = 0;
    std::int32_t left = 0;
    // A failed read would show as a jump to zero: skip the pass, keep the old reading.
    if (motion->QueryPair(Protocol::kReadPosition, right, left)) {
      // The left encoder counts down when the robot moves forward.
      if (haveReading)
        Advance(WrappingDifference(right, prevRight), WrappingDifference(prevLeft, left));
      prevRight = right;
      prevLeft = left;
      haveReading = true;
    }
    psleep(periodMs);
  }
}

}  // namespace RovikSerialWrapper
