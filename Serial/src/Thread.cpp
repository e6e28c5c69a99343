#include "Thread.h"

#include <chrono>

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

void psleep(int milliseconds) {
  if (milliseconds > 0) std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

}  // namespace RovikSerialWrapper
