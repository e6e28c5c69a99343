// The odometer's members of the controller object.
#include "Kinematics.h"
#include "OdometryThread.h"
#include "RCMotionInternals.h"
#include "RovikDrive/RCMotion.h"

namespace RovikSerialWrapper {

// The odometer pointer is guarded, so these may be called from any thread in
// any order; a replaced odometer is stopped before its successor starts, and
// only OdometryInit waits for that.
void RCMotion::OdometryInit(double rate) {
  // An odometer with an undefined period would poll without end or never wake.
  if (!OdometerPeriodMs(rate)) {
    Print(LineKind::Notice,
          "OdometryInit: rate must be a positive number of updates per second with a period "
          "that fits in 32 bits; odometer left as it was.\n");
    return;
  }
  ScopedLock restart(state->restartLock);
  StopOdometer();
  state->samples.Restart();
  auto started = std::make_unique<OdometryThread>(state->link, state->samples, rate);
  started->start();
  ScopedLock hold(state->odometerLock);
  odometer = std::move(started);
}

// The odometer leaves the pointer before it is stopped, which may wait for an
// exchange: meanwhile Position reads the origin, where the next one starts.
void RCMotion::StopOdometer() {
  std::unique_ptr<OdometryThread> stopping;
  {
    ScopedLock hold(state->odometerLock);
    stopping = std::move(odometer);
  }
  if (stopping) stopping->Stop();
}

// Before the first OdometryInit there is no odometer: the pose reads as the origin.
void RCMotion::SetOdometry(double x, double y, double theta) {
  ScopedLock hold(state->odometerLock);
  if (odometer) odometer->SetPose(x, y, theta);
}

void RCMotion::Position(double& x, double& y, double& theta) {
  ScopedLock hold(state->odometerLock);
  if (odometer) {
    odometer->GetPose(x, y, theta);
  } else {
    x = y = theta = 0.0;
  }
}

bool RCMotion::LatestOdometry(OdometrySample& sample) const {
  return state->samples.Latest(sample);
}

void RCMotion::SetOdometryObserver(OdometryObserver observer, void* context) {
  state->samples.SetObserver(observer, context);
}

bool RCMotion::WaitOdometry(std::uint64_t after, std::uint32_t timeoutMs, OdometrySample& sample) {
  return state->samples.Wait(after, std::chrono::milliseconds(timeoutMs), sample);
}

}  // namespace RovikSerialWrapper
