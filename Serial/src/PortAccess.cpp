#include "PortAccess.h"

#include <cstdio>
#include <cstring>

namespace RovikSerialWrapper {

namespace {

// The number that `digits` is, all of it; -1 when it is not one.
long Number(std::string_view digits) {
  if (digits.empty() || digits.size() > 9) return -1;
  long number = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return -1;
    number = number * 10 + (c - '0');
  }
  return number;
}

}  // namespace

std::string PermissionAdvice(const std::string& device, int error, const DeviceAccess& access,
                             const std::string& user) {
  std::string text = device + ": " + std::strerror(error);
  const bool groupMayOpen = (access.mode & 060) == 060;
  char mode[8];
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

long PtyIndexOf(std::string_view fdinfo) {
  constexpr std::string_view kKey = "tty-index:";
  std::size_t start = 0;
  while (start < fdinfo.size()) {
    std::size_t end = fdinfo.find('\n', start);
    if (end == std::string_view::npos) end = fdinfo.size();
    std::string_view line = fdinfo.substr(start, end - start);
    start = end + 1;
    if (line.substr(0, kKey.size()) != kKey) continue;
    line.remove_prefix(kKey.size());
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\r')) line.remove_suffix(1);
    return Number(line);
  }
  return -1;
}

long PseudoTerminalNumber(std::string_view path) {
  constexpr std::string_view kPts = "/dev/pts/";
  if (path.substr(0, kPts.size()) != kPts) return -1;
  return Number(path.substr(kPts.size()));
}

}  // namespace RovikSerialWrapper
