#pragma once

#include <optional>

#include "Output.h"

namespace RovikSerialWrapper {

// A name that starts with "COM" must go on with one or more digits and nothing
// else; otherwise the two lines of explanation go to `printer` and the result is
// false. A null name is refused as a device that cannot be opened. Any other
// name passes unchanged to the device layer.
bool CheckPortName(const char* name, const Printer& printer = Printer{});

// The number of a name that passed as "COM<digits>", saturated at the largest
// value; empty for every other name.
std::optional<unsigned long long> ComNumber(const char* name);

}  // namespace RovikSerialWrapper
