/*
 * Stands in for the ioctl that a serial port calls: a request is noted, then either answered from
 * the script or passed to the system's own ioctl, whose reported rates may be replaced. The
 * script, the record and the line-set mark are shared by every port made with Calls(), so Reset
 * comes before a port is opened and Recorded after.
 */
#include "FakeLinuxCalls.h"

#include <asm/ioctls.h>
#include <asm/termbits.h>
#include <errno.h>
#include <linux/serial.h>

#include "linux/ComPortCalls.h"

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

namespace {

int FakeIoctl(int fd, unsigned long request, void* argument) {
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
  const int result = RovikSerialWrapper::SystemComPortCalls().ioctl(fd, request, argument);
  // Rates are replaced only once a TCSETS2 has succeeded: with 9600 scripted, an earlier TCGETS2
  // still shows the device's own.
  if (request == TCSETS2 && result == 0) lineSet = true;
  if (request == TCGETS2 && result == 0 && lineSet) {
    auto* tio = static_cast<struct termios2*>(argument);
    if (script.outputRate != 0) tio->c_ospeed = script.outputRate;
    if (script.inputRate != 0) tio->c_ispeed = script.inputRate;
  }
  return result;
}

}  // namespace

const RovikSerialWrapper::ComPortCalls& Calls() {
  static const RovikSerialWrapper::ComPortCalls calls = [] {
    RovikSerialWrapper::ComPortCalls fake = RovikSerialWrapper::SystemComPortCalls();
    fake.ioctl = FakeIoctl;
    return fake;
  }();
  return calls;
}

}  // namespace FakeLinux
