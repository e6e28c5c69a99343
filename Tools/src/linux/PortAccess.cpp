// The reasons are strerror texts. A busy port names the programs holding it:
// /proc/PID/fd has a link to every file a process has open (other users'
// processes cannot be read without privileges and are passed over).
#include "PortAccess.h"

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <vector>

namespace Rovikctl {

namespace {

namespace fs = std::filesystem;

bool IsNumber(const std::string& text) {
  if (text.empty()) return false;
  for (const char c : text) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

bool HasOpen(const fs::path& process, const fs::path& device) {
  std::error_code error;
  for (fs::directory_iterator fd(process / "fd", error), end; !error && fd != end;
       fd.increment(error)) {
    std::error_code unreadable;
    const fs::path target = fs::read_symlink(fd->path(), unreadable);
    if (!unreadable && target == device) return true;
  }
  return false;
}

// "1234 (rcm-sim)" for each process with the device open.
std::vector<std::string> ProcessesUsing(const std::string& device) {
  std::vector<std::string> users;
  std::error_code error;
  const fs::path resolved = fs::canonical(device, error);
  if (error) return users;
  const std::string self = std::to_string(getpid());
  for (fs::directory_iterator entry("/proc", error), end; !error && entry != end;
       entry.increment(error)) {
    const std::string pid = entry->path().filename().string();
    if (!IsNumber(pid) || pid == self || !HasOpen(entry->path(), resolved)) continue;
    std::ifstream commFile(entry->path() / "comm");
    std::string name;
    std::getline(commFile, name);
    users.push_back(pid + (name.empty() ? "" : " (" + name + ")"));
  }
  return users;
}

// Serial ports belong to a group (dialout on Debian) whose members may open them.
std::string GroupOf(const std::string& path) {
  struct stat status {};
  if (stat(path.c_str(), &status) == 0) {
    if (const group* owner = getgrgid(status.st_gid)) return owner->gr_name;
  }
  return "dialout";
}

}  // namespace

std::string OpenFailureHint(const std::string& port, const std::string& reason) {
  const auto is = [&reason](int error) { return reason == std::strerror(error); };
  if (is(EACCES) || is(EPERM)) {
    const std::string group = GroupOf(port);
    if (group == "root") {
      return "only root may open it (see 'ls -l " + port +
             "'); serial ports usually belong to the group 'dialout': ask the administrator";
    }
    return "only its owner and the group '" + group + "' may open it (see 'ls -l " + port +
           "'): join the group with 'sudo usermod -aG " + group +
           " $USER', then log out and in again";
  }
  if (is(ENOENT)) {
    return "there is no such device: 'rovikctl ports' lists the serial ports; is the adapter "
           "plugged in?";
  }
  if (is(EBUSY)) {
    const std::vector<std::string> users = ProcessesUsing(port);
    if (users.empty()) return "another program has it open; close that program first";
    std::string names;
    for (const std::string& user : users) names += (names.empty() ? "" : ", ") + user;
    return "it is open in another program: " + names + "; close that program first";
  }
  if (is(EISDIR)) return "that is a directory: 'rovikctl ports' lists the serial ports";
  if (is(ENXIO) || is(ENODEV)) return "the device has gone: was the adapter unplugged?";
  if (is(ENOTTY)) return "that is not a serial port: 'rovikctl ports' lists the serial ports";
  return "";
}

}  // namespace Rovikctl
