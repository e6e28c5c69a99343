#include "cli/Console.h"

#include <io.h>
#include <windows.h>

namespace Rovikctl {

// A console has a console mode; a pipe, a file and the NUL device have none.
bool IsTerminal(std::FILE* stream) {
  const intptr_t handle = _get_osfhandle(_fileno(stream));
  DWORD mode = 0;
  return handle != -1 && GetConsoleMode(reinterpret_cast<HANDLE>(handle), &mode) != 0;
}

// The C runtime's descriptors 0 to 2 have no handle when the process was
// started without them; the null device takes their place.
bool OpenMissingStandardStreams() {
  bool outputClosed = false;
  FILE* const streams[] = {stdin, stdout, stderr};
  const char* const modes[] = {"r", "w", "w"};
  for (int fd = 0; fd <= 2; ++fd) {
    if (_get_osfhandle(fd) >= 0) continue;
    if (fd == 1) outputClosed = true;
    FILE* reopened = nullptr;
    freopen_s(&reopened, "NUL", modes[fd], streams[fd]);
  }
  return outputClosed;
}

// Windows has no SIGPIPE: a write to a pipe whose reader is gone fails, and
// the C runtime reports it as EPIPE.
void IgnoreBrokenPipes() {}

}  // namespace Rovikctl
