// The commands: what each takes, its help, and the function that runs it.
#pragma once

#include <string>
#include <vector>

#include "cli/CommandLine.h"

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

// Each command's file sets its entry's fields by name in a function
// <Name>Command(), listed once in the tool's CMakeLists.txt.
struct Command {
  const char* name = "";
  // Its usage line after "rovikctl", and after "[--port NAME]" when it takes the port.
  const char* synopsis = "";
  const char* summary = "";      // one line for the general help
  const char* description = "";  // the body of its own --help
  std::vector<std::string> positionals;
  std::vector<AcceptedOption> options;
  bool takesPort = false;  // talks to the robot through --port or the simulated controller
  bool catchesInterrupts = false;
  // Exists to print what it finds: refused when standard output was closed at start.
  bool printsResult = false;
  // Returns the exit status; throws UsageError for bad arguments and
  // CommandFailure when the work cannot be done.
  int (*run)(const CommandContext& context) = nullptr;
};

// In the order of the general help, as the CMake list has them.
const std::vector<Command>& AllCommands();

// Null for an unknown name.
const Command* FindCommand(const std::string& name);

}  // namespace Rovikctl
