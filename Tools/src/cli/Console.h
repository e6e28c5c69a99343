// What the tool needs to know about where its output goes.
#pragma once

#include <cstdio>

namespace Rovikctl {

// True when `stream` is a terminal, where a line may be redrawn in place.
bool IsTerminal(std::FILE* stream);

// Opens the null device on whichever of descriptors 0, 1 and 2 is closed, so
// that no port or pipe the tool opens later takes its number and receives
// what the tool prints. Call first. True when standard output was closed.
bool OpenMissingStandardStreams();

// A write to a closed pipe must fail with EPIPE rather than end the process
// with the wheels turning. Call once, before any thread starts.
void IgnoreBrokenPipes();

}  // namespace Rovikctl
