/*
 * Answers ioctl calls from a script held in file-wide state and logs every request. Serial info
 * requests are handled entirely here, while all others go on to the real ioctl. Script, record and
 * lineSet persist from call to call until Reset replaces them, so each scenario starts with a
 * Reset.
 */
#include "FakeLinuxCalls.h"

#include <asm/ioctls.h>
#include <asm/termbits.h>
#include <errno.h>
#include <linux/serial.h>

#include <cstdarg>

extern "C" int ioctl(int fd, unsigned long request, ...) noexcept;

namespace FakeLinux {
namespace {

Script script;
Record record;
bool lineSet = false;

}  // namespace

void Reset(Script newScript) {
  script = newScript;
  record = Record{};
  lineSet = false;
}

Record Recorded() { return record; }

}  // namespace FakeLinux

using namespace FakeLinux;

extern "C" int FakeIoctl(int fd, unsigned long request, ...) noexcept {
  va_list args;
  va_start(args, request);
  void* argument = va_arg(args, void*);
  va_end(args);
  record.requests.push_back(request);

  if (request == TIOCGSERIAL || request == TIOCSSERIAL) {
    if (!script.serialInfo) {
      errno = ENOTTY;
      return -1;
    }
    auto* serial = static_cast<struct serial_struct*>(argument);
    if (request == TIOCGSERIAL) {
      *serial = {};
      serial->flags = script.serialFlags;
    } else {
      record.serialFlagsSet.push_back(serial->flags);
    }
    return 0;
  }
  const int result = ioctl(fd, request, argument);
  if (request == TCSETS2 && result == 0) lineSet = true;
  // Until a TCSETS2 has succeeded, the terminal's own rates are reported. After that a scripted
  // rate replaces the real one, and 0 leaves it as it is.
  if (request == TCGETS2 && result == 0 && lineSet) {
    auto* tio = static_cast<struct termios2*>(argument);
    if (script.outputRate != 0) tio->c_ospeed = script.outputRate;
    if (script.inputRate != 0) tio->c_ispeed = script.inputRate;
  }
  return result;
}
