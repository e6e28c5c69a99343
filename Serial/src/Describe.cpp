// The sentences that say why a call failed, once for every client.
#include <string>

#include "RovikDrive/RCMotion.h"

namespace RovikSerialWrapper {

namespace {

std::string Of(std::uint32_t some, std::uint32_t all) {
  return std::to_string(some) + " of " + std::to_string(all);
}

}  // namespace

// The likeliest cause first: a garbled reply says more about the line than a
// missing one, and a line that failed says more than a slow robot.
std::string Describe(const CallOutcome& outcome) {
  if (outcome.failures == 0) return {};
  if (outcome.badReplies != 0)
    return "the robot's replies were garbled (" + Of(outcome.badReplies, outcome.exchanges) +
           " exchanges); is the line at 250000 baud and is anything else on it?";
  if (outcome.outOfStep != 0)
    return "the robot's replies were out of step with its packets (" +
           Of(outcome.outOfStep, outcome.exchanges) +
           " exchanges): replies came late or twice; is anything else on the line?";
  const std::uint32_t lineFailures = outcome.failures - outcome.timeouts;
  if (lineFailures != 0)
    return "the line to the robot failed (" + Of(lineFailures, outcome.exchanges) +
           " exchanges): the port hung up or its device went away";
  return "the robot did not answer (" + Of(outcome.failures, outcome.exchanges) +
         " exchanges failed)";
}

}  // namespace RovikSerialWrapper
