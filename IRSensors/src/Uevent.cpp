/*
 * Picks a value out of KEY=VALUE lines and turns a bus:vendor:product value into two 16-bit
 * numbers. The value found is a view into the caller's text and must not outlive it.
 */
#include "Uevent.h"

#include <charconv>
#include <cstdint>

namespace ProxSense {

namespace {

constexpr std::size_t kMaxHexFieldDigits = 8;  // the kernel pads each number to eight

// Eight digits fit in 32 bits, so the range check sees the full number: 0000DEEE passes, 00010000
// does not. Stopping before the end, as at a stray letter, also gives none.
std::optional<std::uint16_t> ParseHexField(std::string_view text) {
  if (text.empty() || text.size() > kMaxHexFieldDigits) {
    return std::nullopt;
  }
  std::uint32_t parsed = 0;
  const char* const end = text.data() + text.size();
  const auto result = std::from_chars(text.data(), end, parsed, 16);
  if (result.ec != std::errc() || result.ptr != end || parsed > 0xFFFF) {
    return std::nullopt;
  }
  return static_cast<std::uint16_t>(parsed);
}

}  // namespace

std::optional<std::string_view> FindUeventValue(std::string_view text, std::string_view key) {
  while (!text.empty()) {
    const std::size_t lineEnd = text.find('\n');
    const std::string_view line = text.substr(0, lineEnd);
    // The size check keeps the look at the next character in range, and the '=' keeps HID_ID from
    // matching HID_IDX=1.
    if (line.size() > key.size() && line.compare(0, key.size(), key) == 0 &&
        line[key.size()] == '=') {
      return line.substr(key.size() + 1);
    }
    if (lineEnd == std::string_view::npos) {
      break;
    }
    text.remove_prefix(lineEnd + 1);
  }
  return std::nullopt;
}

std::optional<HidAttributes> ParseHidId(std::string_view hidId) {
  const std::size_t first = hidId.find(':');
  const std::size_t second = first == std::string_view::npos ? first : hidId.find(':', first + 1);
  if (second == std::string_view::npos) {
    return std::nullopt;
  }
  const auto vendor = ParseHexField(hidId.substr(first + 1, second - first - 1));
  // A third colon would stay in this part and fail as a digit.
  const auto product = ParseHexField(hidId.substr(second + 1));
  if (!vendor || !product) {
    return std::nullopt;
  }
  HidAttributes attributes;
  attributes.vendorId = *vendor;
  attributes.productId = *product;
  return attributes;
}

}  // namespace ProxSense
