// The commands: what each takes, its help, and the function that runs it.
#pragma once

#include <string>
#include <vector>

#include "CommandLine.h"

namespace Rovikctl {

class Interruption;

constexpr int kExitSuccess = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

struct CommandContext {
  const GlobalOptions& global;
  const ParsedArguments& arguments;
  Interruption* interruption;  // set only for commands that catch Ctrl-C
};

struct Command {
  const char* name;
  const char* synopsis;     // what follows "rovikctl" in its usage line
  const char* summary;      // one line for the general help
  const char* description;  // the body of its own --help
  std::vector<std::string> positionals;
  std::vector<AcceptedOption> options;
  bool takesPort;  // talks to the robot through --port or the simulated controller
  bool catchesInterrupts;
  // Exists to print what it finds: refused when standard output was closed at start.
  bool printsResult;
  int (*run)(const CommandContext& context);
};

const std::vector<Command>& AllCommands();

// --watchdog S of the commands that drive for a time: 0 when not given.
// Throws UsageError naming `command`.
double WatchdogOption(const CommandContext& context, const std::string& command);
// Null for an unknown name.
const Command* FindCommand(const std::string& name);

// Each returns the exit status; they throw UsageError for bad arguments and
// CommandFailure when the work cannot be done.
int RunPorts(const CommandContext& context);
int RunCheck(const CommandContext& context);
int RunInit(const CommandContext& context);
int RunStop(const CommandContext& context);
int RunMove(const CommandContext& context);
int RunWheel(const CommandContext& context);
int RunEncoders(const CommandContext& context);
int RunVelocity(const CommandContext& context);
int RunOdometry(const CommandContext& context);
int RunLatency(const CommandContext& context);
int RunSensors(const CommandContext& context);
int RunDemo(const CommandContext& context);

}  // namespace Rovikctl
