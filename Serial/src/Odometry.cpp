// The odometer's members of the controller object.
#include "Kinematics.h"
#include "MotionState.h"
#include "OdometryThread.h"
#include "RovikDrive/RCMotion.h"

namespace RovikSerialWrapper {

// The odometer pointer is guarded, so these may be called from any thread in
// any order; a replaced odometer is stopped before its successor starts.
void RCMotion::OdometryInit(double rate) {
  // An odometer with an undefined period would poll without end or never wake.
  if (!PeriodForRate(rate)) {
    Print(
        "OdometryInit: rate must be a positive number of updates per second with a period "
        "that fits in 32 bits; odometer left as it was.\n");
    return;
  }
  ScopedLock hold(state->odometerLock);
  if (odometer) {
    odometer->Stop();
    odometer.reset();
  }
  odometer = std::make_unique<OdometryThread>(this, rate);
  odometer->start();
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

}  // namespace RovikSerialWrapper
