/*
 * Steps through a HID report descriptor item by item until it meets a Report ID or the end. Each
 * item's length comes from its own prefix, so data bytes that look like a Report ID are not
 * mistaken for one.
 */
#include "ReportDescriptor.h"

namespace ProxSense {

namespace {

constexpr std::uint8_t kLongItemPrefix = 0xFE;
constexpr std::uint8_t kGlobalItemType = 1;
constexpr std::uint8_t kReportIdTag = 8;

}  // namespace

bool UsesNumberedReports(const std::uint8_t* descriptor, std::size_t size) {
  std::size_t position = 0;
  while (position < size) {
    const std::uint8_t prefix = descriptor[position];
    std::size_t itemSize = 0;
    if (prefix == kLongItemPrefix) {
      // Long items carry their data size in the next byte; their content is never a Report ID.
      if (position + 1 >= size) {
        return false;
      }
      // Prefix, size byte and tag byte come before the data.
      itemSize = 3 + std::size_t{descriptor[position + 1]};
    } else {
      static constexpr std::size_t kShortDataSizes[] = {0, 1, 2, 4};
      // Size code 3 means four bytes. Prefix 0x85 gives one data byte, type 1 and tag 8: a Report
      // ID.
      itemSize = 1 + kShortDataSizes[prefix & 0x03];
      const auto type = static_cast<std::uint8_t>((prefix >> 2) & 0x03);
      const auto tag = static_cast<std::uint8_t>(prefix >> 4);
      if (position + itemSize > size) {
        return false;
      }
      if (type == kGlobalItemType && tag == kReportIdTag) {
        return true;
      }
    }
    position += itemSize;
  }
  return false;
}

}  // namespace ProxSense
