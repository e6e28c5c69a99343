// No handler runs: the signals stay pending until sigwait takes them, so no
// thread of the driver or of DDS sees an interrupted call.
#include "StopSignals.h"

#include <pthread.h>
#include <signal.h>

#include <cstring>
#include <stdexcept>
#include <string>

namespace Rovikd {

namespace {

sigset_t StopSet() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  return set;
}

}  // namespace

StopSignals::StopSignals() {
  const sigset_t set = StopSet();
  if (const int error = pthread_sigmask(SIG_BLOCK, &set, nullptr); error != 0) {
    throw std::runtime_error(std::string("cannot block the stop signals: ") + std::strerror(error));
  }
}

int StopSignals::Wait() {
  const sigset_t set = StopSet();
  for (;;) {
    int received = 0;
    if (sigwait(&set, &received) == 0) return received;
  }
}

const char* StopSignals::Name(int signalNumber) {
  switch (signalNumber) {
    case SIGINT:
      return "SIGINT";
    case SIGTERM:
      return "SIGTERM";
    case SIGHUP:
      return "SIGHUP";
    default:
      return "a signal";
  }
}

}  // namespace Rovikd
