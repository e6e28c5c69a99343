#pragma once

#include <atomic>
#include <cstdint>
#include <optional>

#include "Mutex.h"
#include "Thread.h"

namespace RovikSerialWrapper {

class RCMotion;

// Dead reckoning of the planar pose from the two wheel encoders, read through
// `motion` every `periodMs` milliseconds on a thread of its own.
class OdometryThread : public Thread {
 public:
  OdometryThread(RCMotion* owner, double rate);
  ~OdometryThread() override;

  // The pause between passes for `rate` passes per second, truncated toward
  // zero; empty when the rate is not positive and finite or the pause does not
  // fit in 32 bits.
  static std::optional<std::int32_t> PeriodFor(double rate);

  // Ends the thread and waits for it: at most one pass. Never call it from the
  // odometer's own thread.
  void Stop();
  void SetPose(double x, double y, double theta);
  void GetPose(double& x, double& y, double& theta);
  std::int32_t PeriodMs() const { return periodMs; }

  // Advances the pose by one pass's encoder differences (counts, the left
  // already turned to count forward).
  void Advance(std::int32_t dRight, std::int32_t dLeft);

 protected:
  void execute() override;
  void cleanup() override {}

 private:
  RCMotion* motion;
  std::int32_t periodMs;
  Mutex poseLock;
  double x;
  double y;
  double theta;
  std::atomic<int> keepRunning;
};

}  // namespace RovikSerialWrapper
