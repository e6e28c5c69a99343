#include "OdometryThread.h"

#include <algorithm>
#include <chrono>

#include "RovikDrive/RCMotion.h"

namespace RovikSerialWrapper {

namespace {

// After a failed pass the line is likely gone: waiting at least this long keeps
// a dead line from turning the odometer into a busy loop of failures.
constexpr std::int32_t kRetryPauseMs = 100;

}  // namespace

OdometryThread::OdometryThread(RCMotion* owner, double rate)
    : motion(owner),
      periodMs(PeriodForRate(rate).value_or(0)),
      x(0.0),
      y(0.0),
      theta(0.0),
      keepRunning(1) {}

OdometryThread::~OdometryThread() { Stop(); }

void OdometryThread::Stop() {
  if (!finished()) {
    std::lock_guard<std::mutex> hold(pauseLock);
    keepRunning.store(0, std::memory_order_relaxed);
  }
  stopped.notify_all();
  waitfor();
}

bool OdometryThread::Pause(std::int32_t ms) {
  // At period 0 the passes follow each other without a timed wait.
  if (ms <= 0) return keepRunning.load(std::memory_order_relaxed) != 0;
  std::unique_lock<std::mutex> hold(pauseLock);
  return !stopped.wait_for(hold, std::chrono::milliseconds(ms),
                           [this] { return keepRunning.load(std::memory_order_relaxed) == 0; });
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

void OdometryThread::execute() {
  EncoderCount prevRight = 0;
  EncoderCount prevLeft = 0;
  motion->EncoderPosition(prevRight, prevLeft);
  // Without a good first reading there is nothing to measure the next one from.
  bool haveReading = RCMotion::LastCall().failures == 0;
  bool failed = !haveReading;
  while (Pause(failed ? std::max(periodMs, kRetryPauseMs) : periodMs)) {
    EncoderCount right = 0;
    EncoderCount left = 0;
    motion->EncoderPosition(right, left);
    failed = RCMotion::LastCall().failures != 0;
    // A failed or refused reply reads 0: skip the pass, keep the old reading.
    if (failed) continue;
    if (haveReading) {
      // The left encoder counts down when the robot moves forward.
      const ArcStep step = ArcFromCounts(
          CounterDifference(static_cast<std::int32_t>(right), static_cast<std::int32_t>(prevRight)),
          CounterDifference(static_cast<std::int32_t>(prevLeft), static_cast<std::int32_t>(left)));
      ScopedLock hold(poseLock);
      const Pose now = Advanced({x, y, theta}, step);
      x = now.x;
      y = now.y;
      theta = now.theta;
    }
    prevRight = right;
    prevLeft = left;
    haveReading = true;
  }
}

}  // namespace RovikSerialWrapper
