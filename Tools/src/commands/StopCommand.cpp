// `rovikctl stop`: both wheels stopped and their power off.
#include <string>

#include "commands/RobotCall.h"

namespace Rovikctl {

namespace {

// The text is printed only once the robot has answered, so "stopped" is never claimed on the
// strength of the request alone.
std::string Stop(RovikSerialWrapper::RCMotion& robot) {
  robot.WheelKillPower();
  return "stopped\n";
}

int RunStop(const CommandContext& context) {
  // Without an answer the tool cannot tell whether the power went off, so the failure must warn
  // the user.
  return RunRobotCall(context, Stop, "the wheels may still be turning");
}

}  // namespace

Command StopCommand() {
  Command command;
  command.name = "stop";
  command.synopsis = "stop";
  command.summary = "stop both wheels and turn their power off";
  command.description = "Stops both wheels and turns their drive power off. Prints \"stopped\".\n";
  command.takesPort = true;
  command.run = RunStop;
  return command;
}

}  // namespace Rovikctl
