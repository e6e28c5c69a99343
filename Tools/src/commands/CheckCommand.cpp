// `rovikctl check`: the port as the system shows it, one encoder query through
// the driver with a reply time-out, the line and adapter the driver used, and
// the sensor board, each judged with the fix for what is wrong.
#include <cinttypes>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "RovikDrive/RCMotion.h"
#include "check/Check.h"
#include "cli/Command.h"
#include "cli/CommandUnavailable.h"
#include "cli/Output.h"
#include "RcmSim/LocalSimulator.h"
#include "session/RobotSession.h"

namespace Rovikctl {

namespace {

// How long bytes that come after the last reply are waited for.
constexpr unsigned kLateBytesWaitMs = 50;

// The driver's lines (its trace and its failures) go to standard error with
// --trace, ahead of the findings; without it the findings say what the failures meant.
void ShowLine(const char* line, void*) { QueueDriverLine(line); }
void DropLine(const char*, void*) {}

bool HasFailure(const std::vector<Finding>& findings) {
  for (const Finding& finding : findings) {
    if (finding.level == Level::kFail) return true;
  }
  return false;
}

int RunCheck(const CommandContext& context) {
  std::unique_ptr<RcmSim::LocalSimulator> simulator;
  const std::string port = PortOrSimulator(context.global, "checking", simulator);

  std::vector<Finding> findings;
  const std::unique_ptr<PortProbe> probe = ProbePort(port);
  const std::vector<Finding> portFindings = probe->Examine();
  findings.insert(findings.end(), portFindings.begin(), portFindings.end());

  if (!HasFailure(portFindings)) {
    QueryOutcome outcome;
    bool opened = false;
    std::vector<Finding> line;
    {
      RovikSerialWrapper::RCMotion robot;
      robot.SetMessageSink(context.global.trace ? ShowLine : DropLine, nullptr);
      // Each reply gets the whole time-out, so that the finding judges both,
      // and the reply check that the robot commands use.
      RovikSerialWrapper::LinkOptions options;
      options.replyTimeoutMs = kCheckReplyTimeoutMs;
      options.afterMissMs = kCheckReplyTimeoutMs;
      options.replyCheck = true;
      robot.Apply(options);
      robot.debugging(context.global.trace);
      opened = robot.RCMInit(port.c_str());
      if (!opened) {
        findings.push_back({Level::kFail, "port",
                            "the driver cannot open " + port + ": " + robot.OpenFailureReason()});
      } else {
        // Read back while the driver holds the line: closing puts the old settings back.
        line = probe->Line();
        RovikSerialWrapper::EncoderCount right = 0;
        RovikSerialWrapper::EncoderCount left = 0;
        robot.EncoderPosition(right, left);
        const RovikSerialWrapper::CallOutcome call = RovikSerialWrapper::RCMotion::LastCall();
        outcome.exchanges = call.exchanges;
        outcome.failures = call.failures;
        outcome.timeouts = call.timeouts;
        outcome.badReplies = call.badReplies;
        outcome.outOfStep = call.outOfStep;
        outcome.maxRoundTripMicros = robot.Statistics().maxRoundTripMicros;
        outcome.right = right;
        outcome.left = left;
        // A reply given up on may still be on its way: give it the time-out once more.
        outcome.lateBytes = probe->LateBytes(
            outcome.failures > outcome.badReplies + outcome.outOfStep ? kCheckReplyTimeoutMs
                                                                      : kLateBytesWaitMs);
      }
    }
    if (opened) {
      findings.insert(findings.end(), line.begin(), line.end());
      findings.push_back(JudgeController(outcome));
    }
  }
  findings.push_back(CheckSensorBoard());

  for (const Finding& finding : findings) Print(FormatFinding(finding));
  return HasFailure(findings) ? kExitFailure : kExitSuccess;
}

}  // namespace

Command CheckCommand() {
  Command command;
  command.name = "check";
  command.synopsis = "[--trace] check";
  command.summary = "find out why the robot does not answer";
  command.description =
      "Checks, one line each, with ok, warn or fail and what to do:\n"
      "  port        it exists, this user may open it, no other program holds it\n"
      "              (on Linux the holder is named, as /proc shows it)\n"
      "  line        the rate read back from the device after the driver set it,\n"
      "              against the controller's 250000 baud\n"
      "  adapter     the USB adapter behind the port and its driver; its latency\n"
      "              timer, where it has one, against 1 ms\n"
      "  controller  one encoder query with a reply time-out of 500 ms: no answer,\n"
      "              replies cut short, garbled or followed by stray bytes, and the\n"
      "              round trip against the time on the wire\n"
      "  sensors     the sensor board among the HID devices, and on Linux whether\n"
      "              this user may read it\n"
      "Nothing moves: the query only reads the encoders. Exit status 0 when\n"
      "nothing failed (warnings included), 1 when something did.\n";
  command.takesPort = true;
  command.printsResult = true;
  command.run = RunCheck;
  return command;
}

}  // namespace Rovikctl
