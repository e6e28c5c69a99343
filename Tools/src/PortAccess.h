// Why a serial port did not open, in terms of what the user can do about it.
#pragma once

#include <string>

namespace Rovikctl {

// What to do about `port`, which did not open for the system's `reason` (the
// driver's OpenFailureReason); empty when there is nothing to add.
std::string OpenFailureHint(const std::string& port, const std::string& reason);

}  // namespace Rovikctl
