/*
 * Runs one robot call in its own session and holds back its text until the answer check has
 * passed.
 */
#include "commands/RobotCall.h"

#include "cli/Output.h"
#include "session/RobotSession.h"

namespace Rovikctl {

int RunRobotCall(const CommandContext& context, RobotCall call, const std::string& unanswered) {
  RobotSession session(context.global);
  const std::string result = call(session.Robot());
  session.CheckAnswered(unanswered);
  Print(result);
  return kExitSuccess;
}

}  // namespace Rovikctl
