// `rovikctl check`: the port as the system shows it, one encoder query through
// the driver with a reply time-out, the line and adapter the driver used, and
// the sensor board, each judged with the fix for what is wrong.
#include <cinttypes>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Check.h"
#include "Command.h"
#include "CommandUnavailable.h"
#include "LocalSimulator.h"
#include "Output.h"
#include "RobotSession.h"
#include "RovikDrive/RCMotion.h"

namespace Rovikctl {

namespace {

// How long bytes that come after the last reply are waited for.
constexpr unsigned kLateBytesWaitMs = 50;
constexpr int kLevelColumn = 6;
constexpr int kSubjectColumn = 12;

// The driver's lines (its trace and its failures), shown with --trace before
// the findings; the odometer is not started, but the sink must be thread-safe all the same.
struct DriverLines {
  std::mutex lock;
  std::vector<std::string> lines;
};

void CollectLine(const char* line, void* context) {
  auto* collected = static_cast<DriverLines*>(context);
  const std::lock_guard<std::mutex> hold(collected->lock);
  collected->lines.emplace_back(line);
}

std::string Millis(double micros) { return Format("%.1f ms", micros / 1000.0); }

bool HasFailure(const std::vector<Finding>& findings) {
  for (const Finding& finding : findings) {
    if (finding.level == Level::kFail) return true;
  }
  return false;
}

}  // namespace

std::string FormatFinding(const Finding& finding) {
  const char* level = finding.level == Level::kOk     ? "ok"
                      : finding.level == Level::kWarn ? "warn"
                                                      : "fail";
  return Format("%-*s%-*s%s\n", kLevelColumn, level, kSubjectColumn, finding.subject.c_str(),
                finding.text.c_str());
}

Finding JudgeController(const QueryOutcome& outcome) {
  const std::string counts = std::to_string(outcome.exchanges);
  const std::string lateNote =
      outcome.lateBytes && *outcome.lateBytes > 0
          ? " (" + std::to_string(*outcome.lateBytes) + " bytes came after the replies)"
          : "";
  const std::string lineAdvice =
      ": a wrong rate or a noisy line; check the line's rate above, the cable and its plugs";
  if (outcome.exchanges == 0) return {Level::kFail, "controller", "the query was not sent"};
  // Refused replies came whole; the others did not come in full.
  const std::uint64_t missing = outcome.failures - outcome.badReplies;
  if (missing == outcome.exchanges && lateNote.empty()) {
    if (outcome.timeouts == 0) {
      return {Level::kFail, "controller",
              "the line failed while the replies were read: the adapter went away or the line "
              "hung up; plug it in again and check the cable"};
    }
    return {Level::kFail, "controller",
            "the RCM did not answer: is it powered? is this the right port?"};
  }
  if (missing > 0) {
    return {Level::kFail, "controller",
            std::to_string(missing) + " of " + counts + " replies did not arrive in full within " +
                std::to_string(kCheckReplyTimeoutMs) + " ms" + lateNote + lineAdvice};
  }
  if (outcome.badReplies > 0) {
    return {Level::kFail, "controller",
            std::to_string(outcome.badReplies) + " of " + counts +
                " replies are garbled (their bytes break the checksum rule)" + lateNote +
                lineAdvice};
  }
  if (!lateNote.empty()) {
    return {Level::kFail, "controller", "stray bytes after the replies" + lateNote + lineAdvice};
  }
  const std::string answer = Format("answered the encoder query (right=%" PRId64 " left=%" PRId64
                                    "): round trip %s (the wire alone takes %s)",
                                    outcome.right, outcome.left,
                                    Millis(static_cast<double>(outcome.maxRoundTripMicros)).c_str(),
                                    Millis(kQueryWireMicros).c_str());
  if (static_cast<double>(outcome.maxRoundTripMicros) > kSlowRoundTripMicros) {
    return {Level::kWarn, "controller",
            answer +
                ": the replies are held back on the way, most often by a USB adapter's latency "
                "timer (see the adapter above)"};
  }
  return {Level::kOk, "controller", answer};
}

int RunCheck(const CommandContext& context) {
  std::unique_ptr<LocalSimulator> simulator;
  const std::string port = PortOrSimulator(context.global, "checking", simulator);

  std::vector<Finding> findings;
  const std::unique_ptr<PortProbe> probe = ProbePort(port);
  const std::vector<Finding> portFindings = probe->Examine();
  findings.insert(findings.end(), portFindings.begin(), portFindings.end());

  DriverLines driverLines;
  if (!HasFailure(portFindings)) {
    QueryOutcome outcome;
    bool opened = false;
    std::vector<Finding> line;
    {
      RovikSerialWrapper::RCMotion robot;
      robot.SetMessageSink(CollectLine, &driverLines);
      robot.SetReplyTimeout(kCheckReplyTimeoutMs);
      // The check judges replies as the robot commands take them.
      robot.SetReplyCheck(true);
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
        outcome.maxRoundTripMicros = robot.Statistics().maxRoundTripMicros;
        outcome.right = right;
        outcome.left = left;
        // A reply given up on may still be on its way: give it the time-out once more.
        outcome.lateBytes = probe->LateBytes(
            outcome.failures > outcome.badReplies ? kCheckReplyTimeoutMs : kLateBytesWaitMs);
      }
    }
    if (opened) {
      findings.insert(findings.end(), line.begin(), line.end());
      findings.push_back(JudgeController(outcome));
    }
  }
  findings.push_back(CheckSensorBoard());

  if (context.global.trace) {
    const std::lock_guard<std::mutex> hold(driverLines.lock);
    for (const std::string& text : driverLines.lines) Print(text);
  }
  for (const Finding& finding : findings) Print(FormatFinding(finding));
  return HasFailure(findings) ? kExitFailure : kExitSuccess;
}

}  // namespace Rovikctl
