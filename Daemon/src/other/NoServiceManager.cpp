// Systems without systemd's notify protocol: rovikd runs unsupervised.
#include "ServiceManager.h"

namespace Rovikd::ServiceManager {

std::optional<std::chrono::microseconds> WatchdogInterval() { return std::nullopt; }
void Ready(const std::string&) {}
void KeepAlive() {}
void Stopping() {}

}  // namespace Rovikd::ServiceManager
