// What the tool needs to know about where its output goes.
#pragma once

#include <cstdio>

namespace Rovikctl {

// True when `stream` is a terminal, where a line may be redrawn in place.
bool IsTerminal(std::FILE* stream);

}  // namespace Rovikctl
