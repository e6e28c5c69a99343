// The findings' wording and the judgement of the encoder query, apart from
// the port and the driver that produce them.
#include "check/Check.h"

#include <cinttypes>
#include <string>

#include "cli/Output.h"

namespace Rovikctl {

namespace {

// Each width is the longest word of its column plus two spaces: 4 letters for "warn" and "fail",
// 10 for "controller".
constexpr int kLevelColumn = 6;
constexpr int kSubjectColumn = 12;

std::string Millis(double micros) { return Format("%.1f ms", micros / 1000.0); }

}  // namespace

std::string FormatFinding(const Finding& finding) {
  const char* level = finding.level == Level::kOk     ? "ok"
                      : finding.level == Level::kWarn ? "warn"
                                                      : "fail";
  // The star takes the column width from the argument before the string. A subject longer than its
  // column is not cut; it pushes the text to the right.
  return Format("%-*s%-*s%s\n", kLevelColumn, level, kSubjectColumn, finding.subject.c_str(),
                finding.text.c_str());
}

// Tests run from the gravest outcome to the mildest and the first match decides, so their order
// matters: a slow round trip is judged only once every reply came whole and no stray bytes were
// seen.
Finding JudgeController(const QueryOutcome& outcome) {
  const std::string counts = std::to_string(outcome.exchanges);
  const std::string lateNote =
      outcome.lateBytes && *outcome.lateBytes > 0
          ? " (" + std::to_string(*outcome.lateBytes) + " bytes came after the replies)"
          : "";
  const std::string lineAdvice =
      ": a wrong rate or a noisy line; check the line's rate above, the cable and its plugs";
  // Must come before the comparison below, where 0 missing of 0 exchanges would pass as a line
  // that failed.
  if (outcome.exchanges == 0) return {Level::kFail, "controller", "the query was not sent"};
  // Refused replies and those with bytes after them came whole; the others
  // did not come in full.
  const std::uint64_t missing = outcome.failures - outcome.badReplies - outcome.outOfStep;
  // The subtraction is unsigned and relies on failures including both other counts: 3 failures
  // with 1 bad and 1 out of step leave 1 missing. Late bytes rule out a silent controller, so that
  // case goes on to the advice about the rate and the line.
  if (missing == outcome.exchanges && lateNote.empty()) {
    // No reply came, yet no wait ran out either, so the reads themselves ended early.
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
  if (outcome.outOfStep > 0) {
    return {Level::kFail, "controller",
            std::to_string(outcome.outOfStep) + " of " + counts +
                " replies came with stray bytes after them" + lateNote + lineAdvice};
  }
  if (!lateNote.empty()) {
    return {Level::kFail, "controller", "stray bytes after the replies" + lateNote + lineAdvice};
  }
  const std::string answer = Format("answered the encoder query (right=%" PRId64 " left=%" PRId64
                                    "): round trip %s (the wire alone takes %s)",
                                    outcome.right, outcome.left,
                                    Millis(static_cast<double>(outcome.maxRoundTripMicros)).c_str(),
                                    Millis(kQueryWireMicros).c_str());
  // Judged on the slowest exchange: 16000 microseconds prints as 16.0 ms beside 0.4 ms for the
  // wire and warns, while exactly 5000 is still ok.
  if (static_cast<double>(outcome.maxRoundTripMicros) > kSlowRoundTripMicros) {
    return {Level::kWarn, "controller",
            answer +
                ": the replies are held back on the way, most often by a USB adapter's latency "
                "timer (see the adapter above)"};
  }
  return {Level::kOk, "controller", answer};
}

}  // namespace Rovikctl
