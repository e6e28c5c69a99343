// rovikctl: checks and drives the robot from the command line, on its serial
// port or on a simulated controller in this process.
#include <cstdio>
#include <exception>
#include <optional>

#include "cli/Command.h"
#include "cli/CommandFailure.h"
#include "cli/CommandLine.h"
#include "cli/CommandUnavailable.h"
#include "cli/Console.h"
#include "cli/Help.h"
#include "cli/Interruption.h"
#include "cli/Output.h"

namespace {

using namespace Rovikctl;

int Run(int argc, const char* const argv[], bool outputClosed) {
  const CommandLine line = SplitCommandLine(argc, argv);
  if (line.global.version && !line.global.help) {
    std::fputs("rovikctl " ROVIKDRIVE_VERSION "\n", stdout);
    return kExitSuccess;
  }
  if (line.command.empty()) {
    if (line.global.help) {
      PrintGeneralHelp(stdout);
      return kExitSuccess;
    }
    throw UsageError("no command given");
  }
  const Command* command = FindCommand(line.command);
  if (command == nullptr) throw UsageError("unknown command '" + line.command + "'");
  if (line.global.help) {
    PrintCommandHelp(*command, stdout);
    return kExitSuccess;
  }
  const ParsedArguments arguments =
      ParseCommandArguments(command->name, line.rest, command->positionals, command->options);
  if (outputClosed && command->printsResult) {
    throw CommandUnavailable(line.command +
                             ": standard output is closed, and this command exists to print "
                             "what it finds; run it with standard output open (to a file, or "
                             "to /dev/null if you want none of it)");
  }
  // Before the command starts the simulator's or the odometer's thread.
  std::optional<Interruption> interruption;
  if (command->catchesInterrupts) interruption.emplace();
  const CommandContext context{line.global, arguments, interruption ? &*interruption : nullptr};
  return command->run(context);
}

}  // namespace

int main(int argc, char* argv[]) {
  // Before anything opens a file: a closed standard stream's number would go
  // to the robot's port, and the tool's lines with it.
  const bool outputClosed = OpenMissingStandardStreams();
  IgnoreBrokenPipes();
  int status = kExitFailure;
  try {
    status = Run(argc, argv, outputClosed);
  } catch (const OutputClosed& error) {
    // A reader that went away, as in `rovikctl odometry ... | head`, needs no message.
    if (error.ExitStatus() != kExitOutputGone) std::fprintf(stderr, "rovikctl: %s\n", error.what());
    return error.ExitStatus();
  } catch (const UsageError& error) {
    FlushOutput();
    std::fprintf(stderr, "rovikctl: %s\n", error.what());
    if (error.Command().empty()) {
      std::fprintf(stderr, "Try 'rovikctl --help'.\n");
    } else {
      std::fprintf(stderr, "Try 'rovikctl %s --help'.\n", error.Command().c_str());
    }
    status = kExitUsage;
  } catch (const CommandUnavailable& error) {
    FlushOutput();
    std::fprintf(stderr, "rovikctl: %s\n", error.what());
    status = kExitUsage;
  } catch (const std::exception& error) {
    FlushOutput();
    std::fprintf(stderr, "rovikctl: %s\n", error.what());
    status = kExitFailure;
  }
  FlushOutput();
  return status;
}
