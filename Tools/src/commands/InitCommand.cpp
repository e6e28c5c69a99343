// `rovikctl init`: both axes powered off at zero velocity.
#include "cli/Command.h"
#include "cli/Output.h"
#include "session/RobotSession.h"

namespace Rovikctl {

namespace {

int RunInit(const CommandContext& context) {
  RobotSession session(context.global);
  session.Robot().WheelInit();
  session.CheckAnswered();
  Print("initialised\n");
  return kExitSuccess;
}

}  // namespace

Command InitCommand() {
  Command command;
  command.name = "init";
  command.synopsis = "init";
  command.summary = "initialise the wheel controller";
  command.description =
      "Initialises both wheel axes of the controller: drive power off, velocities\n"
      "zero. Run it once after switching the robot on, before moving it.\n"
      "Prints \"initialised\".\n";
  command.takesPort = true;
  command.run = RunInit;
  return command;
}

}  // namespace Rovikctl
