// `rovikctl velocity`: the velocity the controller measures.
#include <string>

#include "cli/Output.h"
#include "commands/RobotCall.h"

namespace Rovikctl {

namespace {

std::string ReadVelocity(RovikSerialWrapper::RCMotion& robot) {
  // Both start at zero and are formatted even if the exchange fails. That is harmless, because
  // RunRobotCall throws before it prints, so these zeros are not shown as a measurement.
  double v = 0;
  double w = 0;
  robot.Velocity(v, w);
  // Four decimals: a measured 0.25 and 0 print as "v=0.2500 w=0.0000".
  return Format("v=%.4f w=%.4f\n", v, w);
}

int RunVelocity(const CommandContext& context) { return RunRobotCall(context, ReadVelocity); }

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
