// Why a serial port did not open, in terms of what the user can do about it.
#pragma once

#include <string>
#include <vector>

namespace Rovikctl {

// What to do about `port`, which did not open for the system's `reason` (the
// driver's OpenFailureReason); empty when there is nothing to add.
std::string OpenFailureHint(const std::string& port, const std::string& reason);

// The device the driver opens for `port` where the name does not say it
// ("/dev/ttyS98" for COM99 on Linux); empty otherwise.
std::string DeviceBehind(const std::string& port);

// "sleep (PID 1234)" for each other program that has `port` open, the far end
// of a pseudo-terminal left out; empty where the platform cannot tell (Windows
// opens a COM port for one program only).
std::vector<std::string> OtherHolders(const std::string& port);

}  // namespace Rovikctl
