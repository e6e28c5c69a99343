/*
 * Checks how ClassifyLink turns an observation into Ok, Warn or Error, and how LinkSummary words
 * the cause and the silence.
 */
#include <gtest/gtest.h>

#include "LinkLevel.h"

namespace Rovikd {
namespace {

TEST(LinkLevel, LevelFollowsWhatWasObserved) {
  // In {"", 1.5, -1.0, 1.0} the last reading is 1.5 s old against a limit of 1.0, hence Error;
  // -1.0 means no failure yet.
  const struct {
    const char* name;
    LinkObservation seen;
    LinkLevel level;
  } cases[] = {
      {"answering, never failed", {"", 0.05, -1.0, 1.0}, LinkLevel::Ok},
      {"no reading past the limit", {"", 1.5, -1.0, 1.0}, LinkLevel::Error},
      {"answering after a recent failure", {"", 0.05, 3.0, 1.0}, LinkLevel::Warn},
      {"the failure long past", {"", 0.05, kWarnAfterFailureSeconds + 1, 1.0}, LinkLevel::Ok},
      {"the port gone, a reading just before",
       {"the port P is gone", 0.05, 0.01, 1.0},
       LinkLevel::Error},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ClassifyLink(c.seen), c.level) << c.name;
  }
}

TEST(LinkLevel, SummarySaysWhyAndHowLongTheRobotIsSilent) {
  LinkObservation seen;
  seen.secondsSinceReading = 2.34;
  EXPECT_EQ(LinkSummary(LinkLevel::Error, seen),
            "the robot does not answer (no reading for 2.3 s)");
  // A port problem replaces the general reason, while the silence is still given.
  seen.portProblem = "the port /dev/ttyUSB0 is gone";
  EXPECT_EQ(LinkSummary(LinkLevel::Error, seen),
            "the port /dev/ttyUSB0 is gone (no reading for 2.3 s)");
}

}  // namespace
}  // namespace Rovikd
