// `rovikctl encoders`: both encoder positions in counts.
#include <cinttypes>
#include <cstdint>
#include <string>

#include "cli/Output.h"
#include "commands/RobotCall.h"

namespace Rovikctl {

namespace {

std::string ReadEncoders(RovikSerialWrapper::RCMotion& robot) {
  // Both start at zero, so the printed line has defined values even if the call leaves them
  // untouched.
  RovikSerialWrapper::EncoderCount right = 0;
  RovikSerialWrapper::EncoderCount left = 0;
  robot.EncoderPosition(right, left);
  // The casts make the arguments match PRId32 whatever integer type EncoderCount is.
  return Format("right=%" PRId32 " left=%" PRId32 "\n", static_cast<std::int32_t>(right),
                static_cast<std::int32_t>(left));
}

int RunEncoders(const CommandContext& context) { return RunRobotCall(context, ReadEncoders); }

}  // namespace

Command EncodersCommand() {
  Command command;
  command.name = "encoders";
  // Leaves out --port, which PrintCommandHelp puts in front because takesPort is set: "usage:
  // rovikctl [--port NAME] encoders".
  command.synopsis = "encoders";
  command.summary = "print both encoder positions";
  command.description =
      "Prints both encoder positions in counts as \"right=R left=L\". The left\n"
      "encoder counts down when the robot drives forward.\n";
  command.takesPort = true;
  command.printsResult = true;
  command.run = RunEncoders;
  return command;
}

}  // namespace Rovikctl
