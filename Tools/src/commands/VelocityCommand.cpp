// `rovikctl velocity`: the velocity the controller measures.
#include "cli/Command.h"
#include "cli/Output.h"
#include "session/RobotSession.h"

namespace Rovikctl {

namespace {

int RunVelocity(const CommandContext& context) {
  RobotSession session(context.global);
  double v = 0;
  double w = 0;
  session.Robot().Velocity(v, w);
  session.CheckAnswered();
  Print(Format("v=%.4f w=%.4f\n", v, w));
  return kExitSuccess;
}

}  // namespace

Command VelocityCommand() {
  Command command;
  command.name = "velocity";
  command.synopsis = "velocity";
  command.summary = "print the measured velocity";
  command.description =
      "Prints the velocity measured by the controller as \"v=V w=W\": V in m/s\n"
      "(forward positive), W in rad/s (counter-clockwise positive).\n";
  command.takesPort = true;
  command.printsResult = true;
  command.run = RunVelocity;
  return command;
}

}  // namespace Rovikctl
