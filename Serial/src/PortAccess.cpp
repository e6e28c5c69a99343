/*
 * Explains why a serial device would not open and works out which pseudo-terminal a descriptor or
 * path stands for. Nothing here opens a file: the functions work on the values and the fdinfo or
 * mountinfo text they are given, and text that does not parse yields -1 or no value. MountIdOf
 * supplies the id that PtyInstanceOf looks up, and the instance is needed beside the index because
 * two devpts instances can each have a terminal 3.
 */
#include "PortAccess.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace RovikSerialWrapper {

namespace {

// The number that `digits` is, all of it; -1 when it is not one.
long Number(std::string_view digits) {
  // Nine digits stay below 1000000000, which fits even a 32-bit long. Signs and blanks are refused
  // too, so a negative result always means failure.
  if (digits.empty() || digits.size() > 9) return -1;
  long number = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return -1;
    number = number * 10 + (c - '0');
  }
  return number;
}

}  // namespace

// The order of the cases matters: joining a group is no help when the mode shuts the group out,
// and logging in again is no help when the session already has the group.
std::string PermissionAdvice(const std::string& device, int error, const DeviceAccess& access,
                             const std::string& user) {
  std::string text = device + ": " + std::strerror(error);
  // Both bits are required: 0660 leaves 060 and passes, while 0640 leaves 040 and counts as closed
  // to the group.
  const bool groupMayOpen = (access.mode & 060) == 060;
  char mode[8];
  // The mask drops the file type bits, so 020660 prints as 660 and the text is at most four digits
  // long.
  std::snprintf(mode, sizeof mode, "%o", access.mode & 07777);
  if (!groupMayOpen) {
    text += ": only its owner " + access.owner + " may open it (mode " + mode +
            "); the system's device rules normally give serial ports a group, such as dialout, "
            "that may read and write them";
  } else if (access.sessionInGroup) {
    text += ", although this session is in its group " + access.group +
            ": an access control list or a security module refuses it";
  } else if (access.listedInGroup) {
    text += ": you were added to its group " + access.group +
            " after this session began; log out and in again";
  } else {
    text += ": it belongs to group " + access.group + "; join it with 'sudo usermod -aG " +
            access.group + " " + user + "', then log out and in again";
  }
  return text;
}

// The text starts at its verb, so the caller has to put the device's name in front.
std::string MarkedByNoOne(const std::string& farEnd) {
  return "is marked for exclusive use, yet the only other program with it open is the one on "
         "its far end, " +
         farEnd +
         ": a client that was killed left the mark, and that program does not clear it; restart "
         "it";
}

std::string Named(const PortHolder& holder) {
  return holder.program + " (PID " + std::to_string(holder.pid) + ")";
}

std::string NamedAll(const std::vector<PortHolder>& holders) {
  std::string names;
  for (const PortHolder& holder : holders) names += (names.empty() ? "" : ", ") + Named(holder);
  return names;
}

namespace {

// The number after `key` on its line of an fdinfo text; -1 for none.
long FdinfoNumber(std::string_view fdinfo, std::string_view kKey) {
  std::size_t start = 0;
  while (start < fdinfo.size()) {
    std::size_t end = fdinfo.find('\n', start);
    if (end == std::string_view::npos) end = fdinfo.size();
    std::string_view line = fdinfo.substr(start, end - start);
    start = end + 1;
    if (line.substr(0, kKey.size()) != kKey) continue;
    // Number takes digits only, so the blanks around the value must go first: "mnt_id:\t25"
    // becomes "25".
    line.remove_prefix(kKey.size());
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\r')) line.remove_suffix(1);
    // The first line with the key decides, even when its value is no number.
    return Number(line);
  }
  return -1;
}

// `point` and `type` are views into the mountinfo text, which must outlive the Mount.
struct Mount {
  long id = -1;
  DeviceNumber device;
  std::string_view point;
  std::string_view type;
};

// One line of a mountinfo text: "ID PARENT MAJOR:MINOR ROOT POINT OPTIONS
// [FIELDS...] - TYPE SOURCE OPTIONS"; none when it is not one.
std::optional<Mount> MountOf(std::string_view line) {
  std::vector<std::string_view> fields;
  for (std::size_t start = 0; start < line.size();) {
    std::size_t end = line.find(' ', start);
    if (end == std::string_view::npos) end = line.size();
    if (end > start) fields.push_back(line.substr(start, end - start));
    start = end + 1;
  }
  // Six fields are fixed, then a varying number of optional ones runs up to the "-". In "36 25
  // 0:22 / /dev/pts rw shared:3 - devpts devpts rw" the dash is field 7 and the type field 8.
  std::size_t dash = 6;
  while (dash < fields.size() && fields[dash] != "-") ++dash;
  if (fields.size() < 7 || dash + 1 >= fields.size()) return std::nullopt;
  const std::size_t colon = fields[2].find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const long major = Number(fields[2].substr(0, colon));
  const long minor = Number(fields[2].substr(colon + 1));
  const long id = Number(fields[0]);
  if (id < 0 || major < 0 || minor < 0) return std::nullopt;
  return Mount{id,
               {static_cast<unsigned>(major), static_cast<unsigned>(minor)},
               fields[4],
               fields[dash + 1]};
}

}  // namespace

long PtyIndexOf(std::string_view fdinfo) { return FdinfoNumber(fdinfo, "tty-index:"); }

long MountIdOf(std::string_view fdinfo) { return FdinfoNumber(fdinfo, "mnt_id:"); }

std::optional<DeviceNumber> PtyInstanceOf(std::string_view mountinfo, long mountId) {
  std::vector<Mount> mounts;
  for (std::size_t start = 0; start < mountinfo.size();) {
    std::size_t end = mountinfo.find('\n', start);
    if (end == std::string_view::npos) end = mountinfo.size();
    if (const auto mount = MountOf(mountinfo.substr(start, end - start))) mounts.push_back(*mount);
    start = end + 1;
  }
  const auto opened = std::find_if(mounts.begin(), mounts.end(),
                                   [mountId](const Mount& mount) { return mount.id == mountId; });
  // An id of -1 from MountIdOf ends here, since MountOf lets no negative id through.
  if (opened == mounts.end()) return std::nullopt;
  // A terminal opened below /dev/pts is on the devpts mount itself; one opened as /dev/ptmx may be
  // on the mount at /dev, and then the devpts at /dev/pts is looked up instead.
  if (opened->type == "devpts") return opened->device;
  const std::string below = std::string(opened->point) +
                            (opened->point.size() > 1 && opened->point.back() == '/' ? "" : "/") +
                            "pts";
  std::optional<DeviceNumber> found;
  for (const Mount& mount : mounts) {
    // The last match wins, because a mount stacked on the same point hides the earlier one.
    if (mount.type == "devpts" && mount.point == below) found = mount.device;
  }
  return found;
}

// "/dev/pts/3" gives 3; "/dev/pts/ptmx" and "/dev/ttyS0" give -1.
long PseudoTerminalNumber(std::string_view path) {
  constexpr std::string_view kPts = "/dev/pts/";
  if (path.substr(0, kPts.size()) != kPts) return -1;
  return Number(path.substr(kPts.size()));
}

}  // namespace RovikSerialWrapper
