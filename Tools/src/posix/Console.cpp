/*
 * Tests streams for a terminal and makes broken-pipe writes fail, not kill.
 */
#include "Console.h"

#include <signal.h>
#include <unistd.h>

namespace Rovikctl {

bool IsTerminal(std::FILE* stream) { return isatty(fileno(stream)) == 1; }

void IgnoreBrokenPipes() { signal(SIGPIPE, SIG_IGN); }

}  // namespace Rovikctl
