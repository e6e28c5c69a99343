// The reasons are the system's messages (FormatMessage), in the system's
// language; the common ones are recognised in English and left alone otherwise.
#include "ports/PortAccess.h"

namespace Rovikctl {

std::string OpenFailureHint(const std::string&, const std::string& reason) {
  // Windows opens a COM port for one program at a time.
  if (reason == "Access is denied") return "another program has it open; close that program first";
  if (reason == "The system cannot find the file specified") {
    return "there is no such COM port: 'rovikctl ports' lists them; is the adapter plugged in?";
  }
  return "";
}

std::string DeviceBehind(const std::string&) { return {}; }

// The open itself refuses a port that another program has.
std::vector<std::string> OtherHolders(const std::string&) { return {}; }

}  // namespace Rovikctl
