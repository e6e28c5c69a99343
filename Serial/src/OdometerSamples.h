// The odometer's latest answered pass, handed from its thread to readers who
// may wait for the next one, and every pass to the object's observer.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "RovikDrive/RCMotion.h"

namespace RovikSerialWrapper {

class OdometerSamples {
 public:
  // A new odometer starts: no pass answered yet, the sequence from 1 again.
  void Restart();
  // The odometer's pass `sample` was answered; its sequence is set here.
  // Then hands it to the observer.
  void Publish(OdometrySample sample);
  // The odometer's pass failed, with this outcome; only the observer hears of it.
  void Failed(const OdometrySample& sample);
  // Returns once no pass is in the old observer.
  void SetObserver(OdometryObserver observer, void* context);
  bool Latest(OdometrySample& sample) const;
  bool Wait(std::uint64_t after, std::chrono::milliseconds timeout, OdometrySample& sample);

 private:
  mutable std::mutex lock;
  std::condition_variable published;
  OdometrySample latest;
  // Held while the observer runs, so that a new one waits for the old one's pass.
  std::mutex observerLock;
  OdometryObserver observer = nullptr;
  void* observerContext = nullptr;
};

}  // namespace RovikSerialWrapper
