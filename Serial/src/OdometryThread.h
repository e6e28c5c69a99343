#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "Kinematics.h"
#include "Mutex.h"
#include "RovikDrive/RCMotion.h"
#include "Thread.h"

namespace RovikSerialWrapper {

class Link;
class OdometerSamples;

// Dead reckoning of the planar pose from the two wheel encoders, read through
// `link` every `periodMs` milliseconds on a thread of its own; each answered
// pass goes to `samples`.
class OdometryThread : public Thread {
 public:
  // `rate` must be one that OdometerPeriodMs accepts.
  OdometryThread(Link& link, OdometerSamples& samples, double rate);
  ~OdometryThread() override;

  // Ends the thread and waits for it: at most the exchange in progress, since
  // the pause ends at once. Never call it from the odometer's own thread.
  void Stop();
  void SetPose(double x, double y, double theta);
  void GetPose(double& x, double& y, double& theta);

 protected:
  void execute() override;
  void cleanup() override {}

 private:
  // Waits `ms` milliseconds unless stopped first; false once stopped.
  bool Pause(std::int32_t ms);

  // Both encoders' positions, right first, as one pass; false when either failed.
  bool Read(EncoderCount& right, EncoderCount& left, CallOutcome& pass);

  // Advances the pose by one answered pass and fills in `sample`.
  void Integrate(EncoderCount right, EncoderCount left, OdometrySample& sample);

  Link& link;
  OdometerSamples& samples;
  std::int32_t periodMs;
  Mutex poseLock;
  double x;
  double y;
  double theta;
  // The previous answered pass's counts, touched by the odometer's thread only.
  EncoderCount prevRight = 0;
  EncoderCount prevLeft = 0;
  std::chrono::steady_clock::time_point prevAt;
  bool haveReading = false;
  std::atomic<int> keepRunning;
  std::mutex pauseLock;
  std::condition_variable stopped;
};

}  // namespace RovikSerialWrapper
