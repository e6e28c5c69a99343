// The pure parts of telling who holds a port and why it did not open: the
// /proc text the holders are read from and the words of the hints, apart from
// the system calls that gather the facts (linux/PortAccess.cpp).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "RovikDrive/Ports.h"

namespace RovikSerialWrapper {

// Who may open a device, as its owner, group and mode say.
struct DeviceAccess {
  std::string owner;            // user name
  std::string group;            // group name
  unsigned mode = 0;            // permission bits, e.g. 0660
  bool sessionInGroup = false;  // this process has the group
  bool listedInGroup = false;   // the user is a member in the group database
};

// "DEVICE: Permission denied: ..." with what `user` can do about it, for an
// open of `device` that failed with `error` (EACCES or EPERM) under `access`.
std::string PermissionAdvice(const std::string& device, int error, const DeviceAccess& access,
                             const std::string& user);

// "is marked for exclusive use, yet the only other program ... `farEnd` ...",
// for a port that refuses opens with only its far end holding it.
std::string MarkedByNoOne(const std::string& farEnd);

// "sleep (PID 1234)".
std::string Named(const PortHolder& holder);
// The holders Named, joined by ", ".
std::string NamedAll(const std::vector<PortHolder>& holders);

// The tty-index of a pseudo-terminal master from the text of its
// /proc/PID/fdinfo/FD ("tty-index:\t4"); -1 when there is none.
long PtyIndexOf(std::string_view fdinfo);
// The mount a descriptor was opened through, from the same text ("mnt_id:\t28"); -1 for none.
long MountIdOf(std::string_view fdinfo);

struct DeviceNumber {
  unsigned major = 0, minor = 0;
};
// Which devpts a pseudo-terminal master opened through mount `mountId`
// belongs to, from its opener's /proc/PID/mountinfo: that mount's own device
// when it is a devpts, or else that of the devpts mounted at "pts" below it
// (/dev/ptmx opens /dev/pts's), the last such; none when the text does not say.
std::optional<DeviceNumber> PtyInstanceOf(std::string_view mountinfo, long mountId);

// N of /dev/pts/N; -1 for any other path.
long PseudoTerminalNumber(std::string_view path);

}  // namespace RovikSerialWrapper
