// A serial device belongs to a group (dialout on Debian) whose members may
// read and write it; the usual fix is to join it. The cases and their wording
// are rovikctl's.
#include "PortAccess.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace RovikDriveMex {

namespace {

// The driver opens "COMn" as /dev/ttyS(n-1).
std::string DeviceForPort(const std::string& port) {
  // "COM3" becomes /dev/ttyS2, while "COM", "COM3x" and device paths come back unchanged.
  if (port.size() < 4 || port.compare(0, 3, "COM") != 0 ||
      port.find_first_not_of("0123456789", 3) != std::string::npos) {
    return port;
  }
  const unsigned long number = std::strtoul(port.c_str() + 3, nullptr, 10);
  // COM0 stays as it is, because subtracting 1 from an unsigned 0 would wrap round.
  return number == 0 ? port : "/dev/ttyS" + std::to_string(number - 1);
}

bool SessionInGroup(gid_t gid) {
  // Asked separately because POSIX lets getgroups leave out the effective group.
  if (getegid() == gid) return true;
  // A size of 0 only asks for the count, which sizes the buffer for the second call.
  const int count = getgroups(0, nullptr);
  if (count <= 0) return false;
  std::vector<gid_t> groups(static_cast<std::size_t>(count));
  const int got = getgroups(count, groups.data());
  for (int i = 0; i < got; ++i) {
    if (groups[static_cast<std::size_t>(i)] == gid) return true;
  }
  return false;
}

// The group database lists the user: usermod has added them, perhaps after
// this session began.
bool ListedInGroup(gid_t gid, const passwd* user) {
  if (user == nullptr) return false;
  // A user's primary group comes from the passwd entry and need not list them in gr_mem.
  if (user->pw_gid == gid) return true;
  const group* entry = getgrgid(gid);
  if (entry == nullptr) return false;
  for (char** member = entry->gr_mem; *member != nullptr; ++member) {
    if (std::strcmp(*member, user->pw_name) == 0) return true;
  }
  return false;
}

}  // namespace

// Goes from the least known to the most specific case: no device to inspect, a mode that shuts the
// group out, a session already in the group, a membership not yet in effect, and last a group
// still to be joined.
std::string PermissionAdvice(const std::string& port) {
  const passwd* user = getpwuid(geteuid());
  // Copied at once, as a later getpwuid may overwrite the entry that user points to.
  const std::string userName = user != nullptr ? user->pw_name : "$USER";
  struct stat status {};
  if (stat(DeviceForPort(port).c_str(), &status) != 0) {
    return "serial ports belong to a group, usually dialout; join it with 'sudo usermod -aG "
           "dialout " +
           userName + "', then log out and in again";
  }
  const group* entry = getgrgid(status.st_gid);
  // Copied for the same reason: ListedInGroup calls getgrgid again. A group without a database
  // entry is shown by its number.
  const std::string groupName = entry != nullptr ? entry->gr_name : std::to_string(status.st_gid);
  // 060 is group read and write together: mode 0640 leaves 040 and ends here, 0660 goes on.
  if ((status.st_mode & 060) != 060) {
    const passwd* owner = getpwuid(status.st_uid);
    char mode[8];
    std::snprintf(mode, sizeof mode, "%o", static_cast<unsigned>(status.st_mode & 07777));
    return "only its owner " +
           (owner != nullptr ? std::string(owner->pw_name) : std::to_string(status.st_uid)) +
           " may open it (mode " + mode +
           "); the system's device rules normally give serial ports a group, such as dialout, "
           "that may read and write them";
  }
  // Must come before the database check, since a member whose session already has the group would
  // otherwise be told to log in again to no effect.
  if (SessionInGroup(status.st_gid)) {
    return "although this session is in its group " + groupName +
           ": an access control list or a security module refuses it";
  }
  if (ListedInGroup(status.st_gid, user)) {
    return "you were added to its group " + groupName +
           " after this session began; log out and in again";
  }
  return "it belongs to group " + groupName + "; join it with 'sudo usermod -aG " + groupName +
         " " + userName + "', then log out and in again";
}

}  // namespace RovikDriveMex
