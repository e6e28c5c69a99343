/*
 * Grades a robot's line from one observation, the worst level first, and puts the grade into
 * words, with LinkSummary relying on being given the level that ClassifyLink found for the same
 * observation.
 */
#include "LinkLevel.h"

#include "Log.h"

namespace Rovikd {

LinkLevel ClassifyLink(const LinkObservation& observation) {
  if (!observation.portProblem.empty() ||
      observation.secondsSinceReading > observation.stallLimitSeconds) {
    return LinkLevel::Error;
  }
  // A negative age gives no warning, and a failure exactly kWarnAfterFailureSeconds old no longer
  // counts.
  if (observation.secondsSinceFailure >= 0 &&
      observation.secondsSinceFailure < kWarnAfterFailureSeconds) {
    return LinkLevel::Warn;
  }
  return LinkLevel::Ok;
}

const char* LevelName(LinkLevel level) {
  switch (level) {
    case LinkLevel::Ok:
      return "OK";
    case LinkLevel::Warn:
      return "WARN";
    case LinkLevel::Error:
      return "ERROR";
  }
  // Reached only with a value that is none of the enumerators.
  return "ERROR";
}

std::string LinkSummary(LinkLevel level, const LinkObservation& observation) {
  switch (level) {
    case LinkLevel::Ok:
      return "the robot answers";
    case LinkLevel::Warn:
      return Format("the robot answers; an exchange failed %.1f s ago",
                    observation.secondsSinceFailure);
    case LinkLevel::Error:
      // The port's problem says more than the silence, so it goes first.
      if (!observation.portProblem.empty()) {
        return Format("%s (no reading for %.1f s)", observation.portProblem.c_str(),
                      observation.secondsSinceReading);
      }
      return Format("the robot does not answer (no reading for %.1f s)",
                    observation.secondsSinceReading);
  }
  return {};
}

}  // namespace Rovikd
