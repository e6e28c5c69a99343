// Held for the extent of one public wheel command.
#pragma once

#include <mutex>

#include "CallRecord.h"
#include "RovikDrive/RCMotion.h"
#include "Watchdog.h"

namespace RovikSerialWrapper {

// Held for the extent of one public wheel command: records the call's outcome,
// tells the watchdog and keeps its stop from falling between the command's packets.
class WheelCommandGuard {
 public:
  WheelCommandGuard(const RCMotion* motion, std::recursive_mutex& sequenceLock, Watchdog& watchdog,
                    bool driving)
      : call(motion), hold(sequenceLock), dog(watchdog) {
    dog.BeginCommand(driving);
  }
  ~WheelCommandGuard() { dog.EndCommand(); }
  WheelCommandGuard(const WheelCommandGuard&) = delete;
  WheelCommandGuard& operator=(const WheelCommandGuard&) = delete;

 private:
  PublicCall call;
  std::lock_guard<std::recursive_mutex> hold;
  Watchdog& dog;
};

}  // namespace RovikSerialWrapper
