#include "cli/Console.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "cli/Command.h"

namespace Rovikctl {

bool IsTerminal(std::FILE* stream) { return isatty(fileno(stream)) == 1; }

bool OpenMissingStandardStreams() {
  bool outputClosed = false;
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    if (fd == STDOUT_FILENO) outputClosed = true;
    // The lowest free number: this one, since those below it are open by now.
    const int opened = open("/dev/null", O_RDWR);
    // Without even the null device, the tool cannot keep its output off the port.
    if (opened != fd) _exit(kExitUsage);
  }
  return outputClosed;
}

void IgnoreBrokenPipes() { signal(SIGPIPE, SIG_IGN); }

}  // namespace Rovikctl
