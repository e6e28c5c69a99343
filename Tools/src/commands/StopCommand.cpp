// `rovikctl stop`: both wheels stopped and their power off.
#include "cli/Command.h"
#include "cli/Output.h"
#include "session/RobotSession.h"

namespace Rovikctl {

namespace {

int RunStop(const CommandContext& context) {
  RobotSession session(context.global);
  session.Robot().WheelKillPower();
  session.CheckAnswered("the wheels may still be turning");
  Print("stopped\n");
  return kExitSuccess;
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
