/*
 * Keeps the newest answered pass under one lock and the observer under another, so a slow observer
 * holds up the publishing thread and SetObserver, but no reader in Latest or Wait.
 */
#include "OdometerSamples.h"

namespace RovikSerialWrapper {

void OdometerSamples::Restart() {
  std::lock_guard<std::mutex> hold(lock);
  latest = OdometrySample{};
}

void OdometerSamples::Publish(OdometrySample sample) {
  {
    std::lock_guard<std::mutex> hold(lock);
    // Numbered from the stored sample under the lock: the first pass after Restart gets 1, which
    // leaves 0 to mean that none was answered.
    sample.sequence = latest.sequence + 1;
    latest = sample;
  }
  published.notify_all();
  // Held through the callback, so an observer must not call SetObserver: the mutex is not
  // recursive.
  std::lock_guard<std::mutex> observing(observerLock);
  if (observer != nullptr) observer(true, sample, observerContext);
}

void OdometerSamples::Failed(const OdometrySample& sample) {
  std::lock_guard<std::mutex> observing(observerLock);
  if (observer != nullptr) observer(false, sample, observerContext);
}

void OdometerSamples::SetObserver(OdometryObserver newObserver, void* context) {
  std::lock_guard<std::mutex> observing(observerLock);
  observer = newObserver;
  observerContext = context;
}

bool OdometerSamples::Latest(OdometrySample& sample) const {
  std::lock_guard<std::mutex> hold(lock);
  if (latest.sequence == 0) return false;
  sample = latest;
  return true;
}

bool OdometerSamples::Wait(std::uint64_t after, std::chrono::milliseconds timeout,
                           OdometrySample& sample) {
  std::unique_lock<std::mutex> hold(lock);
  // A pass already newer than `after` returns without sleeping; with `after` 7, number 8 or any
  // later one will do.
  if (!published.wait_for(hold, timeout, [&] { return latest.sequence > after; })) return false;
  sample = latest;
  return true;
}

}  // namespace RovikSerialWrapper
