#include "Console.h"

#include <unistd.h>

namespace Rovikctl {

bool IsTerminal(std::FILE* stream) { return isatty(fileno(stream)) == 1; }

}  // namespace Rovikctl
