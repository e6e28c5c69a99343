// What the commands that drive the wheels share: their time options, how they
// say what the wheels do, and how they report an interruption.
#pragma once

#include <chrono>
#include <string>

#include "cli/Command.h"

namespace Rovikctl {

class Interruption;
class RobotSession;

using Clock = std::chrono::steady_clock;

Clock::duration ToDuration(double seconds);
double SecondsSince(Clock::time_point start);

// --for SECONDS, when given: from 0 to 1000000. False when not given; throws
// UsageError naming `command`.
bool ForOption(const CommandContext& context, const std::string& command, double& seconds);
// --watchdog S of the commands that drive for a time: 0 when not given.
// Throws UsageError naming `command`.
double WatchdogOption(const CommandContext& context, const std::string& command);

// "(limited from v=10 m/s w=0 rad/s: no wheel runs faster than 1.75 m/s)", or
// nothing when the request was sent as given.
std::string LimitNote(bool limited, const std::string& asked);
// What becomes of wheels left turning: the robot's keep on, the simulated
// robot this process started ends with it.
std::string KeepsTurning(RobotSession& session, const std::string& subject);

// Says on standard error what the interruption left (`what`) and returns the
// exit status it calls for. A reader that went away, as in `rovikctl odometry
// | head -1`, needs no message unless the wheels may still be turning.
int Interrupted(const Interruption& interruption, Clock::time_point start, const std::string& what,
                bool stopFailed = false);

}  // namespace Rovikctl
