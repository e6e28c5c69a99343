// Reading a HID report descriptor, as far as the board search needs it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ProxSense {

// True when the descriptor declares a Report ID, so that every report the
// device sends starts with its report number. Stops at a truncated item.
bool UsesNumberedReports(const std::uint8_t* descriptor, std::size_t size);

}  // namespace ProxSense
