// The odometer's latest answered pass, handed from its thread to readers who
// may wait for the next one.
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
  void Publish(OdometrySample sample);
  bool Latest(OdometrySample& sample) const;
  bool Wait(std::uint64_t after, std::chrono::milliseconds timeout, OdometrySample& sample);

 private:
  mutable std::mutex lock;
  std::condition_variable published;
  OdometrySample latest;
};

}  // namespace RovikSerialWrapper
