// `rovikctl sensors`: the sensor board's three readings, found as the
// plug-in finds it, once or as a stream.
#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "ProxSense/BoardSearch.h"
#include "ProxSense/HidEnumerator.h"
#include "ProxSense/SensorBoard.h"
#include "check/Check.h"
#include "cli/Command.h"
#include "cli/CommandFailure.h"
#include "cli/Interruption.h"
#include "cli/Output.h"
#include "driving/Driving.h"

namespace Rovikctl {

namespace {

// Prints the infrared board's three readings, once or at a steady rate. RunSensors makes the
// choice: without --rate it does a single search and read, with this printer passing the search's
// messages to standard error; with --rate it hands over to RunSensorStream, which keeps one board
// open and follows it through silence and unplugging. Readings go to standard output and changes
// of state to standard error. Both ways end in FailNotFound when there is no board to begin with.
class ErrorPrinter : public ProxSense::MessagePrinter {
 public:
  void Print(const char* message) override { std::fprintf(stderr, "rovikctl: %s\n", message); }
};

// Four hex digits with leading zeros, the form in which USB ids are usually listed. The text takes
// 29 characters with four-digit ids, well within the buffer.
std::string BoardName() {
  char text[64];
  std::snprintf(text, sizeof text, "USB vendor %04X, product %04X",
                static_cast<unsigned>(ProxSense::kBoardVendorId),
                static_cast<unsigned>(ProxSense::kBoardProductId));
  return text;
}

// The usage error and the help text repeat this 100 as text.
constexpr double kHighestSensorRate = 100.0;  // readings a second a reader can follow
// The silence message below says 0.5 s, so it has to change along with this value.
constexpr std::uint32_t kReportWaitMs = 500;  // a board this long without a report is silent

// Both paths throw, which is what lets RunSensors call this from a case with no break after it.
[[noreturn]] void FailNotFound() {
  // The search passes over a board it cannot open; the check tells why.
  const Finding board = CheckSensorBoard();
  // A board that is present but does not open comes back as kFail with its reason; a board that is
  // absent is a mere warning there, and gets this command's own text.
  if (board.level == Level::kFail) throw CommandFailure(board.text);
  throw CommandFailure("no sensor board (" + BoardName() + ") found among the HID devices");
}

// A change in the board's state, on standard error after the lines before it.
void SayOnce(const std::string& message) {
  FlushOutput();
  std::fprintf(stderr, "rovikctl: %s\n", message.c_str());
}

int RunSensorStream(const CommandContext& context, const std::string& rateText) {
  const double rate = ParseNumber(rateText, "sensors", "--rate");
  // The negated form refuses NaN as well as 0 and negative rates, so the division for the period
  // below is sound.
  if (!(rate > 0 && rate <= kHighestSensorRate)) {
    throw UsageError(
        "sensors: --rate: '" + rateText + "' is not more than 0 and at most 100 readings a second",
        "sensors");
  }
  double seconds = 0;
  const bool timed = ForOption(context, "sensors", seconds);
  const bool csv = context.arguments.Has("--csv");

  ProxSense::SensorBoard board;
  // A board missing at the start is a failure. Reopening is switched on after this, so that
  // waiting for a board applies to one that was there once.
  if (board.Open() != ProxSense::BoardStatus::Ok) FailNotFound();
  // Unplugged and plugged in again, the board is found again by the reads themselves.
  board.SetReopen(true);
  // The outcome of the latest reads, kept so that a lasting condition is told once and the exit
  // status can depend on how the stream ended.
  enum class State { kReading, kSilent, kGone } state = State::kReading;
  const Clock::time_point start = Clock::now();
  const double period = 1.0 / rate;
  if (csv) Print("t,ir0,ir1,ir2\n");
  // Reading k is due at k periods, so a late one does not delay the ones after it.
  for (long sample = 0;; ++sample) {
    const double due = static_cast<double>(sample) * period;
    // At rate 10 with --for 0.3, sample 3 is due at 3 * 0.1, which in doubles is slightly more
    // than 0.3; the tolerance of a millionth of a period keeps it, giving four readings.
    if (timed && due > seconds + period * 1e-6) break;
    // A due time already past does not wait. After a read that used up its 500 ms, the overdue
    // samples follow one another until the schedule is caught up.
    if (context.interruption->WaitUntil(start + ToDuration(due))) {
      return Interrupted(*context.interruption, start, "sensor stream stopped");
    }
    std::array<std::uint8_t, 3> readings{};
    switch (board.Read(readings, kReportWaitMs)) {
      case ProxSense::BoardStatus::Ok:
        // The state still holds what came before this reading, so it is compared first and reset
        // after.
        if (state == State::kGone) SayOnce("the sensor board is back");
        if (state == State::kSilent) SayOnce("the sensor board sends reports again");
        state = State::kReading;
        // The time printed is taken after the read returned, not the time the sample was due.
        Print(Format(csv ? "%.3f,%u,%u,%u\n" : "%.3f %u %u %u\n", SecondsSince(start), readings[0],
                     readings[1], readings[2]));
        break;
      case ProxSense::BoardStatus::TimedOut:
        // A second timeout in a row finds kSilent here and says nothing more.
        if (state == State::kReading) {
          SayOnce("the sensor board sent no report for 0.5 s; waiting for its reports");
        }
        state = State::kSilent;
        break;
      case ProxSense::BoardStatus::Gone:
        SayOnce("the sensor board went away; waiting for it to come back");
        state = State::kGone;
        break;
      case ProxSense::BoardStatus::NotFound:
        break;  // still away
    }
  }
  // Reached when --for has run out, since an interruption returns from inside the loop. The state
  // at the end decides: a board that went away and came back in between still gives success.
  if (state == State::kGone) throw CommandFailure("the sensor board was gone at the end");
  if (state == State::kSilent) {
    throw CommandFailure("the sensor board sent no report at the end");
  }
  return kExitSuccess;
}

int RunSensors(const CommandContext& context) {
  if (const std::string* rate = context.arguments.Value("--rate")) {
    return RunSensorStream(context, *rate);
  }
  // By now --rate is known to be absent, so these options would have no effect.
  if (context.arguments.Has("--for") || context.arguments.Has("--csv")) {
    throw UsageError("sensors: --for and --csv go with --rate HZ", "sensors");
  }
  const std::unique_ptr<ProxSense::HidEnumerator> hid = ProxSense::CreatePlatformHidEnumerator();
  ErrorPrinter printer;
  double values[3] = {0, 0, 0};
  switch (ProxSense::ReadSensors(values, *hid, printer)) {
    case ProxSense::SearchOutcome::kBoardRead:
      Print(Format("%g %g %g\n", values[0], values[1], values[2]));
      return kExitSuccess;
    case ProxSense::SearchOutcome::kReportNotRead:
      throw CommandFailure("the sensor board (" + BoardName() + ") was found but sent no report");
    case ProxSense::SearchOutcome::kBoardNotFound:
      FailNotFound();
    case ProxSense::SearchOutcome::kNoDeviceList:
      throw CommandFailure("the HID devices cannot be listed, so there is no sensor board to read");
  }
  // The cases above all return or throw; this ends the function for a value outside them.
  throw CommandFailure("the board search gave an unknown answer");
}

}  // namespace

Command SensorsCommand() {
  Command command;
  command.name = "sensors";
  command.synopsis = "sensors [--rate HZ [--for SECONDS] [--csv]]";
  command.summary = "print the sensor board's three readings";
  command.description =
      "Finds the infrared sensor board among the HID devices, the same way the\n"
      "ProxSense plug-in does, and prints its three readings on one line as\n"
      "\"A B C\". Fails when no board is found or it sends no report.\n"
      "  --rate HZ      read the board HZ times a second (more than 0, at most 100)\n"
      "                 and print \"T A B C\" for each reading, T in seconds since\n"
      "                 the first; a board unplugged or silent is said on standard\n"
      "                 error, and the readings go on when it is back\n"
      "  --for SECONDS  end after this long (0 to 1000000 s): exit 0 if the board\n"
      "                 sends reports at the end, 1 if not; otherwise run until\n"
      "                 Ctrl-C or another signal (exit status 128 plus its number)\n"
      "                 or until standard output is closed (status 141)\n"
      "  --csv          print the header \"t,ir0,ir1,ir2\", then one row a reading\n"
      "--port and --trace do not apply.\n";
  command.options = {{"--rate", true}, {"--for", true}, {"--csv", false}};
  command.catchesInterrupts = true;
  command.printsResult = true;
  command.run = RunSensors;
  return command;
}

}  // namespace Rovikctl
