// The odometer's members of the controller object.
#include <cstdio>

#include "OdometryThread.h"
#include "RovikDrive/RCMotion.h"

namespace RovikSerialWrapper {

void RCMotion::OdometryInit(double rate) {
  // An odometer with an undefined period would poll without end or never wake.
  if (!OdometryThread::PeriodFor(rate)) {
    std::printf(
        "OdometryInit: rate must be a positive number of updates per second with a period "
        "that fits in 32 bits; odometer left as it was.\n");
    std::fflush(stdout);
    return;
  }
  if (odometer) {
    odometer->Stop();
    odometer.reset();
  }
  odometer = std::make_unique<OdometryThread>(this, rate);
  odometer->start();
}

// Before the first OdometryInit there is no odometer: the pose reads as the origin.
void RCMotion::SetOdometry(double x, double y, double theta) {
  if (odometer) odometer->SetPose(x, y, theta);
}

void RCMotion::Position(double& x, double& y, double& theta) {
  if (odometer) {
    odometer->GetPose(x, y, theta);
  } else {
    x = y = theta = 0.0;
  }
}

}  // namespace RovikSerialWrapper
