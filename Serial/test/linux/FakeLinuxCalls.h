// A fake of the serial port's ioctl calls: each goes to the real device (a
// pseudo-terminal) unless the script answers it, and is recorded. A port made
// with Calls() has its ioctl calls go here.
#pragma once

#include <vector>

#include "linux/ComPortCalls.h"

namespace FakeLinux {

struct Script {
  // The rates that TCGETS2 reports once the line was set; 0: what the device says.
  unsigned outputRate = 0;
  unsigned inputRate = 0;
  // Answer TIOCGSERIAL/TIOCSSERIAL as a USB serial adapter would, with these flags.
  bool serialInfo = false;
  int serialFlags = 0;
};

struct Record {
  std::vector<unsigned long> requests;
  std::vector<int> serialFlagsSet;  // the flags of each TIOCSSERIAL
};

void Reset(Script script = {});
Record Recorded();
// The system's calls with ioctl going through the fake, for a port of the test's own.
const RovikSerialWrapper::ComPortCalls& Calls();

}  // namespace FakeLinux
