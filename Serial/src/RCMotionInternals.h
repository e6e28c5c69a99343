// What an RCMotion keeps beyond its documented fields: its link, its
// safeguards (the watchdog and the lock around whole commands) and the
// odometer's samples.
#pragma once

#include <atomic>
#include <mutex>

#include "Link.h"
#include "Mutex.h"
#include "OdometerSamples.h"
#include "RovikDrive/RCMotion.h"
#include "Watchdog.h"

namespace RovikSerialWrapper {

struct RCMotion::Internals {
  Internals(SerialPort& port, const std::atomic<bool>& trace, Watchdog::Stop stop, void* owner)
      : link(port, trace), watchdog(link, sequenceLock, stop, owner) {}

  Link link;
  std::atomic<bool> stopOnClose{false};
  std::atomic<bool> bound{false};
  // Held by RCMInit, so two at once on one object take turns.
  std::mutex initLock;

  // Guards the odometer pointer, only ever for a moment: Position never waits on the line.
  Mutex odometerLock;
  // Held by OdometryInit and the destructor while they stop and replace the odometer.
  Mutex restartLock;
  // The latest pass of whichever odometer runs; outlives each of them.
  OdometerSamples samples;
  // Held for a whole wheel command, so the watchdog's stop never falls inside
  // one. Recursive, unlike Mutex, because whole commands nest (WheelKillPower
  // runs WheelSetVelocity, which runs WheelSetPower).
  std::recursive_mutex sequenceLock;
  Watchdog watchdog;
};

}  // namespace RovikSerialWrapper
