/*
 * Finds a command by exact, case-sensitive name among those AllCommands() lists.
 */
#include "cli/Command.h"

namespace Rovikctl {

const Command* FindCommand(const std::string& name) {
  for (const Command& command : AllCommands()) {
    if (name == command.name) return &command;
  }
  return nullptr;
}

}  // namespace Rovikctl
