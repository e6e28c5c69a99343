// What rovikd tells the service manager that started it, by its notify
// protocol: that it serves, that it is alive, that it stops. Nothing goes out
// when no manager asked for it, as when rovikd is started by hand.
#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace Rovikd::ServiceManager {

// The longest gap the manager allows between keep-alives; none when it wants none.
std::optional<std::chrono::microseconds> WatchdogInterval();
// Every robot answered and the front ends serve; `status` is shown beside the service.
void Ready(const std::string& status);
// Alive: the manager's watchdog starts its count again.
void KeepAlive();
// Stopping on a signal, so that the manager does not take the exit for a crash under way.
void Stopping();

}  // namespace Rovikd::ServiceManager
