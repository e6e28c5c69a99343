// Reading the text of the kernel's uevent files, as far as the board search needs it.
#pragma once

#include <optional>
#include <string_view>

#include "ProxSense/HidEnumerator.h"

namespace ProxSense {

// The value of the first KEY=VALUE line of a uevent file's text whose key is
// `key`, up to the end of its line; none when no line has that key.
std::optional<std::string_view> FindUeventValue(std::string_view text, std::string_view key);

// The vendor and product numbers of a HID_ID value, bus:vendor:product in
// hexadecimal as the kernel writes it (0003:0000DEEE:00000302); none unless
// both are at most eight hexadecimal digits with a value below 0x10000.
std::optional<HidAttributes> ParseHidId(std::string_view hidId);

}  // namespace ProxSense
