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

// The device the driver opens for `port`: COMn is /dev/ttyS(n-1), anything
// else itself; empty for COM0, which names no device.
std::string DeviceForPort(const std::string& port);

// Who may open a device, as its owner, group and mode say.
struct DeviceAccess {
  std::string owner;            // user name
  std::string group;            // group name
  unsigned mode = 0;            // permission bits, e.g. 0660
  bool sessionInGroup = false;  // this process has the group
  bool listedInGroup = false;   // the user is a member in the group database
};

// Why `device` does not open for this user, with the fix; `error` is the errno of open().
Finding OpenFailure(const std::string& device, int error, const DeviceAccess& access);

// OpenFailure for `device` as it is now: its owner, group and mode looked up.
Finding DeviceOpenFailure(const std::string& device, int error);

// "rcm-sim (PID 1234)" for each process other than this one that holds
// `device` open, the other end of a pseudo-terminal left out.
std::vector<std::string> DeviceHolders(const std::string& device);
// The same for the programs on the far end of the pseudo-terminal `device`.
std::vector<std::string> DeviceFarEnds(const std::string& device);
// "is marked for exclusive use, yet the only other program ... is `farEnd`...",
// for a port that refuses opens with only its far end holding it.
std::string MarkedByNoOne(const std::string& farEnd);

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
