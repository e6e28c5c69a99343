/*
 * Runs execute() and cleanup() on one std::thread. Derived destructors must join first, because
 * the worker calls their overrides.
 */
#include "Thread.h"

namespace RovikSerialWrapper {

Thread::~Thread() { waitfor(); }

void Thread::start() {
  worker = std::thread([this] {
    execute();
    cleanup();
    done.store(true, std::memory_order_release);
  });
}

void Thread::waitfor() {
  if (worker.joinable()) worker.join();
}

}  // namespace RovikSerialWrapper
