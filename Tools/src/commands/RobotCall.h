// What the commands that make one call on the robot share (init, stop,
// encoders, velocity): open the session, make the call, fail unless the robot
// answered it, print the result.
#pragma once

#include <string>

#include "RovikDrive/RCMotion.h"
#include "cli/Command.h"

namespace Rovikctl {

// Makes the call on `robot`; returns what to print once the robot has answered.
using RobotCall = std::string (*)(RovikSerialWrapper::RCMotion& robot);

// Makes `call` in a new session and prints its result. Throws CommandFailure,
// with `unanswered` added when given, when an exchange of it failed.
int RunRobotCall(const CommandContext& context, RobotCall call, const std::string& unanswered = {});

}  // namespace Rovikctl
