// `rovikctl init`: both axes powered off at zero velocity.
#include <string>

#include "commands/RobotCall.h"

namespace Rovikctl {

namespace {

// Returns its text rather than printing it: RunRobotCall prints only after the answer check, so a
// failed exchange never shows "initialised".
std::string Initialise(RovikSerialWrapper::RCMotion& robot) {
  robot.WheelInit();
  return "initialised\n";
}

// Passes no `unanswered` text, so a failure here adds no warning about turning wheels, as stop's
// does.
int RunInit(const CommandContext& context) { return RunRobotCall(context, Initialise); }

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
