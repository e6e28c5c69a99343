/*
 * Flattens a LinkHealth into key and value texts in a fixed order, ready for a front end to send.
 */
#include "LinkDiagnostics.h"

namespace Rovikd {

std::vector<DiagnosticValue> DiagnosticValues(const LinkHealth& health) {
  const auto& counters = health.statistics;
  // The counters hold microseconds; dividing by 1000.0 keeps the fraction, so 1234 shows as 1.234.
  return {
      {"port", health.port},
      {"exchanges", std::to_string(counters.exchanges)},
      {"failures", std::to_string(counters.failures)},
      {"timeouts", std::to_string(counters.timeouts)},
      {"last round trip (ms)",
       Format("%.3f", static_cast<double>(counters.lastRoundTripMicros) / 1000.0)},
      {"max round trip (ms)",
       Format("%.3f", static_cast<double>(counters.maxRoundTripMicros) / 1000.0)},
      {"odometer rate (Hz)", Format("%.1f (set %g)", health.odometryRate, health.configuredRate)},
  };
}

}  // namespace Rovikd
