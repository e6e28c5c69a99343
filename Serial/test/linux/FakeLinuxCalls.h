// A fake of the serial port's ioctl calls: each goes to the real device (a
// pseudo-terminal) unless the script answers it, and is recorded.
#pragma once

#include <vector>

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

}  // namespace FakeLinux
