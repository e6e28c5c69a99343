// `rovikctl sensors`: the sensor board's three readings, found as the plug-in finds it.
#include <cstdio>
#include <memory>
#include <string>

#include "ProxSense/BoardSearch.h"
#include "ProxSense/HidEnumerator.h"
#include "check/Check.h"
#include "cli/Command.h"
#include "cli/CommandFailure.h"
#include "cli/Output.h"

namespace Rovikctl {

namespace {

// Sends the board search's messages to standard error under the tool's name, so that standard
// output carries nothing but the readings.
class ErrorPrinter : public ProxSense::MessagePrinter {
 public:
  void Print(const char* message) override { std::fprintf(stderr, "rovikctl: %s\n", message); }
};

std::string BoardName() {
  // With four-digit ids the text is 29 characters long, well inside the buffer. The return copies
  // it into a string before the buffer goes away.
  char text[64];
  std::snprintf(text, sizeof text, "USB vendor %04X, product %04X",
                static_cast<unsigned>(ProxSense::kBoardVendorId),
                static_cast<unsigned>(ProxSense::kBoardProductId));
  return text;
}

int RunSensors(const CommandContext&) {
  const std::unique_ptr<ProxSense::HidEnumerator> hid = ProxSense::CreatePlatformHidEnumerator();
  ErrorPrinter printer;
  double values[3] = {0, 0, 0};
  // Each outcome either returns or throws, so no case runs into the next. There is no default,
  // which lets a compiler warn when an outcome is added without a case.
  switch (ProxSense::ReadSensors(values, *hid, printer)) {
    case ProxSense::SearchOutcome::kBoardRead:
      // The values are used in this case alone; in the others the zeros they started with are
      // never shown as readings.
      Print(Format("%g %g %g\n", values[0], values[1], values[2]));
      return kExitSuccess;
    case ProxSense::SearchOutcome::kReportNotRead:
      throw CommandFailure("the sensor board (" + BoardName() + ") was found but sent no report");
    case ProxSense::SearchOutcome::kBoardNotFound: {
      // The search passes over a board it cannot open; the check tells why.
      const Finding board = CheckSensorBoard();
      // Only a kFail finding replaces the general message. With a finding of another level, the
      // throw below reports the board as not found.
      if (board.level == Level::kFail) throw CommandFailure(board.text);
      throw CommandFailure("no sensor board (" + BoardName() + ") found among the HID devices");
    }
    case ProxSense::SearchOutcome::kNoDeviceList:
      throw CommandFailure("the HID devices cannot be listed, so there is no sensor board to read");
  }
  // Reached only by a value outside the four cases. It also keeps the function from running off
  // its end without a return value.
  throw CommandFailure("the board search gave an unknown answer");
}

}  // namespace

Command SensorsCommand() {
  Command command;
  command.name = "sensors";
  command.synopsis = "sensors";
  command.summary = "print the sensor board's three readings";
  command.description =
      "Finds the infrared sensor board among the HID devices, the same way the\n"
      "ProxSense plug-in does, and prints its three readings on one line as\n"
      "\"A B C\". Fails when no board is found or it sends no report.\n"
      "--port and --trace do not apply.\n";
  command.run = RunSensors;
  return command;
}

}  // namespace Rovikctl
