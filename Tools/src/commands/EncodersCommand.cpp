// `rovikctl encoders`: both encoder positions in counts.
#include <cinttypes>
#include <cstdint>

#include "cli/Command.h"
#include "cli/Output.h"
#include "session/RobotSession.h"

namespace Rovikctl {

namespace {

int RunEncoders(const CommandContext& context) {
  RobotSession session(context.global);
  RovikSerialWrapper::EncoderCount right = 0;
  RovikSerialWrapper::EncoderCount left = 0;
  session.Robot().EncoderPosition(right, left);
  session.CheckAnswered();
  Print(Format("right=%" PRId32 " left=%" PRId32 "\n", static_cast<std::int32_t>(right),
               static_cast<std::int32_t>(left)));
  return kExitSuccess;
}

}  // namespace

Command EncodersCommand() {
  Command command;
  command.name = "encoders";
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
