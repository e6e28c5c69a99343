// How well a robot's line answers, decided from what the core observed.
#pragma once

#include <cstdint>
#include <string>

namespace Rovikd {

enum class LinkLevel { Ok, Warn, Error };

// A failure this recent still shows as a warning once the line answers again.
constexpr double kWarnAfterFailureSeconds = 10.0;

struct LinkObservation {
  std::string portProblem;            // why the port cannot be used; empty while it can
  double secondsSinceReading = 0.0;   // since the latest reading; since start if none
  double secondsSinceFailure = -1.0;  // since an exchange last failed; negative: never
  double stallLimitSeconds = 1.0;     // no reading for longer: the robot does not answer
};

// ERROR while the port cannot be used or no reading came within the stall
// limit, WARN for a while after a failure, else OK.
LinkLevel ClassifyLink(const LinkObservation& observation);

const char* LevelName(LinkLevel level);  // "OK", "WARN", "ERROR"

// The line of the diagnostics that says why the level is what it is.
std::string LinkSummary(LinkLevel level, const LinkObservation& observation);

}  // namespace Rovikd
