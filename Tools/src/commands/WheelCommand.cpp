// `rovikctl wheel`: one wheel's speed, the other left as it is.
#include <string>

#include "RovikDrive/Motion.h"
#include "cli/Command.h"
#include "cli/Output.h"
#include "driving/Driving.h"
#include "session/RobotSession.h"

namespace Rovikctl {

namespace {

int RunWheel(const CommandContext& context) {
  const auto& positionals = context.arguments.Positionals();
  const std::string& side = positionals[0];
  // The match is exact, so "Left" is refused. Checking here, before the session opens, also means
  // that the plain else below can only be the right wheel.
  if (side != "left" && side != "right") {
    throw UsageError("wheel: '" + side + "' is neither left nor right", "wheel");
  }
  const double speed = ParseNumber(positionals[1], "wheel", "SPEED");

  RobotSession session(context.global);
  if (side == "left") {
    session.Robot().LeftWheel(speed);
  } else {
    session.Robot().RightWheel(speed);
  }
  session.CheckAnswered();
  // Worked out for the message only, since the driver was given the speed as asked and clamps it
  // itself. Asked for 2, the line shows 1.750 m/s and says that it was limited from 2 m/s.
  const RovikSerialWrapper::LimitedSpeed sent = RovikSerialWrapper::LimitedWheel(speed);
  // Printed after the answer check, so it never reports a speed that the robot did not
  // acknowledge.
  Print(Format("%s wheel: %.3f m/s", side.c_str(), sent.speed) +
        LimitNote(sent.limited, Format("%g m/s", speed)) + "; " +
        KeepsTurning(session, "it keeps") + "\n");
  return kExitSuccess;
}

}  // namespace

Command WheelCommand() {
  Command command;
  command.name = "wheel";
  command.synopsis = "wheel left|right SPEED";
  command.summary = "set one wheel's speed in m/s";
  command.description =
      "Sets one wheel's ground speed in m/s (forward positive; the driver clamps it\n"
      "to 1.75 m/s either way). The other wheel keeps its speed. On the robot the\n"
      "wheel keeps turning until 'rovikctl stop'.\n";
  command.positionals = {"left|right", "SPEED"};
  command.takesPort = true;
  command.run = RunWheel;
  return command;
}

}  // namespace Rovikctl
