// The Linux side of `rovikctl check`, in pieces that take the system's
// folders and answers as arguments, so tests can feed them made-up ones.
#pragma once

#include <string>
#include <vector>

#include "check/Check.h"

namespace Rovikctl {

// Why `port`, shown as `shown` ("COM1 (/dev/ttyS0)"), does not open for this
// user, with the fix; `error` is the errno of open().
Finding OpenFailure(const std::string& port, const std::string& shown, int error);

// The adapter behind the tty `devicePath` (/dev/ttyUSB0, or a link to it) as sysfs shows it
// under `ttyClassDirectory` (laid out as /sys/class/tty): the USB identity and
// driver, the latency timer.
std::vector<Finding> DescribeAdapter(const std::string& ttyClassDirectory,
                                     const std::string& devicePath);

// Why the board's node does not open, with the fix; `error` is the errno of open().
Finding BoardOpenFailure(const std::string& node, int error);

}  // namespace Rovikctl
