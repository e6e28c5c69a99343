// The Linux side of `rovikctl check`, in pieces that take the system's
// folders and answers as arguments, so tests can feed them made-up ones.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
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

// Vendor and product from a HID device's uevent (HID_ID=0003:0000DEEE:00000302).
std::optional<std::pair<std::uint16_t, std::uint16_t>> ParseHidId(std::string_view uevent);

// The sensor board among the hidraw devices of `hidrawClassDirectory` (laid
// out as /sys/class/hidraw), its node opened in `deviceDirectory`.
Finding FindSensorBoard(const std::string& hidrawClassDirectory,
                        const std::string& deviceDirectory);

// Why the board's node does not open, with the fix; `error` is the errno of open().
Finding BoardOpenFailure(const std::string& node, int error);

}  // namespace Rovikctl
