/*
 * Prints usage text, general or per command, to the given stream.
 */
#pragma once

#include <cstdio>

#include "cli/Command.h"

namespace Rovikctl {

void PrintGeneralHelp(std::FILE* out);
void PrintCommandHelp(const Command& command, std::FILE* out);

}  // namespace Rovikctl
