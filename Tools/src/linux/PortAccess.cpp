// The reasons are strerror texts; the permission and busy cases are told
// apart as `rovikctl check` tells them.
#include "ports/PortAccess.h"

#include <cerrno>
#include <cstring>
#include <vector>

#include "linux/CheckProbes.h"

namespace Rovikctl {

namespace {

// The errno whose text `reason` is; 0 for none of those the hints know.
int ErrorOf(const std::string& reason) {
  // The match is on the whole text, so a reason worded in any other way, or with anything added to
  // it, ends at 0.
  for (const int error : {EACCES, EPERM, ENOENT, EBUSY, EISDIR, ENXIO, ENODEV, ENOTTY}) {
    if (reason == std::strerror(error)) return error;
  }
  return 0;
}

}  // namespace

// Turns the reason text back into an errno and picks the advice by it. An unknown or empty reason
// gives an empty hint, and RobotSession then leaves the hint line out of its message.
std::string OpenFailureHint(const std::string& port, const std::string& reason) {
  const std::string device = DeviceForPort(port);
  switch (ErrorOf(reason)) {
    case EACCES:
    case EPERM:
      return DeviceOpenFailure(device, ErrorOf(reason)).text;
    case ENOENT:
      return "there is no such device: 'rovikctl ports' lists the serial ports; is the adapter "
             "plugged in?";
    case EBUSY: {
      // Asked from most to least specific: programs that hold the device, then its far ends, of
      // which only the first is named, then the advice to run fuser.
      const std::vector<std::string> holders = DeviceHolders(device);
      if (holders.empty()) {
        const std::vector<std::string> farEnds = DeviceFarEnds(device);
        if (!farEnds.empty()) return "it " + MarkedByNoOne(farEnds.front());
        return "another program has it open; 'sudo fuser -v " + device + "' names it";
      }
      std::string names;
      // The separator goes in front of each name but the first: "a (PID 1)", "b (PID 2)" becomes
      // "a (PID 1), b (PID 2)".
      for (const std::string& holder : holders) names += (names.empty() ? "" : ", ") + holder;
      return "it is open in another program: " + names + "; close that program first";
    }
    case EISDIR:
      return "that is a directory: 'rovikctl ports' lists the serial ports";
    case ENXIO:
    case ENODEV:
      return "the device has gone: was the adapter unplugged?";
    case ENOTTY:
      return "that is not a serial port: 'rovikctl ports' lists the serial ports";
    default:
      return "";
  }
}

std::string DeviceBehind(const std::string& port) {
  // A port that maps to itself gives an empty string, so the message does not name the same path
  // twice.
  const std::string device = DeviceForPort(port);
  return device == port ? std::string() : device;
}

std::vector<std::string> OtherHolders(const std::string& port) {
  return DeviceHolders(DeviceForPort(port));
}

}  // namespace Rovikctl
