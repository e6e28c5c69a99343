#include "OdometryThread.h"

#include <algorithm>
#include <chrono>

#include "CallRecord.h"
#include "Link.h"
#include "OdometerSamples.h"
#include "Packets.h"
#include "Protocol.h"
#include "RovikDrive/RCMotion.h"

namespace RovikSerialWrapper {

namespace {

// After a failed pass the line may be gone: a pass and its pause together take
// at least this long, so that a dead line that fails at once does not turn the
// odometer into a busy loop of failures, while a pass that already waited out
// its time-out is not kept from the line's recovery any longer than the period.
constexpr std::int32_t kRetryPauseMs = 100;

std::int64_t SystemMicros() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

OdometryThread::OdometryThread(Link& line, OdometerSamples& passes, double rate)
    : link(line),
      samples(passes),
      periodMs(OdometerPeriodMs(rate).value_or(0)),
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

bool OdometryThread::Read(EncoderCount& right, EncoderCount& left, CallOutcome& pass) {
  static const PWDCmd_t kRight = BarePacket(Protocol::kRightAxis, Protocol::kReadPosition);
  static const PWDCmd_t kLeft = BarePacket(Protocol::kLeftAxis, Protocol::kReadPosition);
  PWDReply_t reply{};
  link.Exchange(kRight, reply, Protocol::kQueryReplySize, &pass);
  right = ReplyValue(reply);
  link.Exchange(kLeft, reply, Protocol::kQueryReplySize, &pass);
  left = ReplyValue(reply);
  return pass.failures == 0;
}

void OdometryThread::execute() {
  bool failed = false;
  // The first pass only reads: there is nothing to measure it from yet.
  bool first = true;
  std::int32_t passMs = 0;  // how long the latest pass took
  while (first || Pause(failed ? std::max(periodMs, kRetryPauseMs - passMs) : periodMs)) {
    first = false;
    const auto began = std::chrono::steady_clock::now();
    OdometrySample sample;
    {
      // The pass's lines go out once it has left the line's locks, and
      // before its sample is handed on.
      const DeferredLines lines;
      EncoderCount right = 0;
      EncoderCount left = 0;
      failed = !Read(right, left, sample.pass);
      sample.stampMicros = SystemMicros();
      // A failed or refused reply reads 0: skip the pass, keep the old reading.
      if (!failed) Integrate(right, left, sample);
    }
    passMs = static_cast<std::int32_t>(std::min<std::int64_t>(
        kRetryPauseMs, std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::steady_clock::now() - began)
                           .count()));
    if (failed) {
      samples.Failed(sample);
    } else {
      samples.Publish(sample);
    }
  }
}

void OdometryThread::Integrate(EncoderCount right, EncoderCount left, OdometrySample& sample) {
  const auto at = std::chrono::steady_clock::now();
  ScopedLock hold(poseLock);
  if (haveReading) {
    // The left encoder counts down when the robot moves forward.
    const std::int32_t dRight = CounterDifference(static_cast<std::int32_t>(right),
                                                  static_cast<std::int32_t>(prevRight));
    const std::int32_t dLeft =
        CounterDifference(static_cast<std::int32_t>(prevLeft), static_cast<std::int32_t>(left));
    const Pose now = Advanced({x, y, theta}, ArcFromCounts(dRight, dLeft));
    x = now.x;
    y = now.y;
    theta = now.theta;
    const Twist twist =
        TwistFromCounts(dRight, dLeft, std::chrono::duration<double>(at - prevAt).count());
    sample.v = twist.v;
    sample.w = twist.w;
  }
  sample.x = x;
  sample.y = y;
  sample.theta = theta;
  prevRight = right;
  prevLeft = left;
  prevAt = at;
  haveReading = true;
}

}  // namespace RovikSerialWrapper
