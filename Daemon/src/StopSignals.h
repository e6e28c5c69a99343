// The signals that end the daemon (SIGINT, SIGTERM, SIGHUP), blocked in every
// thread from construction on and taken by the one thread that waits for them.
#pragma once

namespace Rovikd {

class StopSignals {
 public:
  // Call before any thread starts, so that every thread inherits the mask.
  StopSignals();
  // Blocks until one arrives and returns its number.
  int Wait();
  static const char* Name(int signalNumber);  // "SIGTERM"
};

}  // namespace Rovikd
