// The notify protocol through libsystemd, which reads NOTIFY_SOCKET and the
// watchdog's WATCHDOG_USEC and WATCHDOG_PID from the environment. A message
// that cannot be sent is dropped: rovikd serves the same without a manager,
// and a manager that misses keep-alives restarts it, which is the remedy.
#include <systemd/sd-daemon.h>

#include <cstdint>

#include "ServiceManager.h"

namespace Rovikd::ServiceManager {

std::optional<std::chrono::microseconds> WatchdogInterval() {
  std::uint64_t micros = 0;
  if (sd_watchdog_enabled(0, &micros) <= 0 || micros == 0) return std::nullopt;
  return std::chrono::microseconds(micros);
}

void Ready(const std::string& status) {
  const std::string message = "READY=1\nSTATUS=" + status;
  sd_notify(0, message.c_str());
}

void KeepAlive() { sd_notify(0, "WATCHDOG=1"); }

void Stopping() { sd_notify(0, "STOPPING=1"); }

}  // namespace Rovikd::ServiceManager
