#include "Console.h"

#include <io.h>
#include <windows.h>

namespace Rovikctl {

// A console has a console mode; a pipe, a file and the NUL device have none.
bool IsTerminal(std::FILE* stream) {
  const intptr_t handle = _get_osfhandle(_fileno(stream));
  DWORD mode = 0;
  return handle != -1 && GetConsoleMode(reinterpret_cast<HANDLE>(handle), &mode) != 0;
}

// Windows has no SIGPIPE: a write to a pipe whose reader is gone fails, and
// the C runtime reports it as EPIPE.
void IgnoreBrokenPipes() {}

}  // namespace Rovikctl
