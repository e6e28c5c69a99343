// The command lines rcm-sim's control socket takes, read without a socket.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <utility>

#include "FaultCommand.h"

namespace RcmSimTest {
namespace {

using RcmSim::FaultCommand;
using RcmSim::FaultDuration;
using RcmSim::ParseFaultCommand;
using Kind = FaultCommand::Kind;
using std::chrono::milliseconds;

// One line and everything it should parse to. Values that a command does not take are expected to
// be zero, so a leftover in the wrong field fails the test.
struct Accepted {
  const char* line;
  Kind kind;
  FaultDuration lasting;
  milliseconds lateBy;
  double fraction;
};

TEST(FaultCommand, ReadsEachCommandWithItsValues) {
  // The rows include the edges: blanks and tabs around words, 86400 seconds as the longest time,
  // and 0.000001 seconds, which is a FaultDuration count of 1.
  for (const Accepted& c : {
           Accepted{"silent 2", Kind::kSilent, std::chrono::seconds(2), {}, 0.0},
           Accepted{"  silent\t0.5  ", Kind::kSilent, milliseconds(500), {}, 0.0},
           Accepted{"silent 0", Kind::kSilent, {}, {}, 0.0},
           Accepted{"silent 86400", Kind::kSilent, std::chrono::hours(24), {}, 0.0},
           Accepted{"silent 0.000001", Kind::kSilent, FaultDuration(1), {}, 0.0},
           Accepted{"late 200 10", Kind::kLate, std::chrono::seconds(10), milliseconds(200), 0.0},
           Accepted{"late 60000 1.25", Kind::kLate, milliseconds(1250), milliseconds(60000), 0.0},
           Accepted{"garble 0.25 3", Kind::kGarble, std::chrono::seconds(3), {}, 0.25},
           Accepted{"garble 1 3", Kind::kGarble, std::chrono::seconds(3), {}, 1.0},
           Accepted{"garble 0 3", Kind::kGarble, std::chrono::seconds(3), {}, 0.0},
           Accepted{"hangup", Kind::kHangUp, {}, {}, 0.0},
           Accepted{"vanish 3", Kind::kVanish, std::chrono::seconds(3), {}, 0.0},
       }) {
    const auto parsed = ParseFaultCommand(c.line);
    // Must be an ASSERT: the lines below dereference the command, which is absent when the line
    // was refused.
    ASSERT_TRUE(parsed.command) << c.line << ": " << parsed.error;
    EXPECT_EQ(parsed.command->kind, c.kind) << c.line;
    // Both sides have the same unit, so equal counts mean equal times, and a failure prints plain
    // numbers.
    EXPECT_EQ(parsed.command->lasting.count(), c.lasting.count()) << c.line;
    EXPECT_EQ(parsed.command->lateBy.count(), c.lateBy.count()) << c.line;
    // Exact comparison works because 0, 0.25 and 1 have exact binary forms.
    EXPECT_EQ(parsed.command->fraction, c.fraction) << c.line;
  }
}

TEST(FaultCommand, RefusesWithTheReasonAndTheRightForm) {
  struct Refused {
    const char* line;
    std::string error;
  };
  // The full list follows an empty line or an unknown command. A known command with the wrong
  // number of values gets its own form instead, and a bad value gets its range.
  const std::string commands =
      "; commands: silent SECONDS, late MS SECONDS, garble FRACTION SECONDS, hangup, vanish "
      "SECONDS";
  // These three end just before the refused text, which is quoted as it was typed.
  const std::string seconds = "SECONDS is a time in seconds up to 86400, such as 2 or 0.5, not ";
  const std::string ms = "MS is whole milliseconds up to 60000, not ";
  const std::string share = "FRACTION is a share from 0 to 1, such as 0.25, not ";
  // Most rows sit just past a limit. 86400.000001 is one microsecond too long, and 1.0000001 has a
  // seventh decimal, finer than a microsecond. 9999999999999 seconds would overflow a signed
  // 64-bit count of microseconds. In "late 200 x" the first value is good, so the message is about
  // the second.
  for (const Refused& c : {
           Refused{"", "empty line" + commands},
           Refused{" \t", "empty line" + commands},
           Refused{"fly 2", "unknown command 'fly'" + commands},
           Refused{"Silent 2", "unknown command 'Silent'" + commands},
           Refused{"silent", "silent takes SECONDS, such as 'silent 2.5'"},
           Refused{"silent 1 2", "silent takes SECONDS, such as 'silent 2.5'"},
           Refused{"late 200", "late takes MS SECONDS, such as 'late 200 10'"},
           Refused{"garble 0.5", "garble takes FRACTION SECONDS, such as 'garble 0.25 10'"},
           Refused{"vanish", "vanish takes SECONDS, such as 'vanish 3'"},
           Refused{"hangup 1", "hangup takes nothing"},
           Refused{"silent -1", seconds + "'-1'"},
           Refused{"silent 86400.000001", seconds + "'86400.000001'"},
           Refused{"silent 1.0000001", seconds + "'1.0000001'"},
           Refused{"silent .5", seconds + "'.5'"},
           Refused{"silent 5.", seconds + "'5.'"},
           Refused{"silent 1e3", seconds + "'1e3'"},
           Refused{"silent 9999999999999", seconds + "'9999999999999'"},
           Refused{"late 200 x", seconds + "'x'"},
           Refused{"late 1.5 2", ms + "'1.5'"},
           Refused{"late 60001 2", ms + "'60001'"},
           Refused{"garble 1.5 2", share + "'1.5'"},
           Refused{"garble 0.1234567 2", share + "'0.1234567'"},
       }) {
    const auto parsed = ParseFaultCommand(c.line);
    EXPECT_FALSE(parsed.command) << c.line;
    EXPECT_EQ(parsed.error, c.error) << c.line;
  }
}

TEST(FaultCommand, WritesSecondsWithTheDecimalsTheyNeed) {
  // The first pair names the type and the others take it. 86400000000 needs a 64-bit long. Zeros
  // at the end are dropped, so 1250000 gives "1.25 s", while a single microsecond needs all six
  // decimals.
  for (const auto& [micros, text] : {std::pair<long, const char*>{0, "0 s"},
                                     {2000000, "2 s"},
                                     {500000, "0.5 s"},
                                     {1250000, "1.25 s"},
                                     {1, "0.000001 s"},
                                     {86400000000, "86400 s"}}) {
    EXPECT_EQ(RcmSim::SecondsText(FaultDuration(micros)), text);
  }
}

}  // namespace
}  // namespace RcmSimTest
