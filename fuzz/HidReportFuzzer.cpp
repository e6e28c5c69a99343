// The sensor board search's parsing of what the kernel hands it: report
// descriptors (does the device number its reports?), uevent files (KEY=VALUE
// lines) and the HID_ID value in them.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "ReportDescriptor.h"
#include "Uevent.h"

namespace {

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

void Check(bool condition, const char* what) {
  if (!condition) Fail(what);
}

// A Report ID item's prefix: global item (type 1), tag 8, any data size.
bool IsReportIdPrefix(std::uint8_t b) { return (b & 0xFC) == 0x84; }

void Descriptor(const std::uint8_t* data, std::size_t size) {
  const bool numbered = ProxSense::UsesNumberedReports(data, size);
  if (numbered) {
    bool prefixSeen = false;
    for (std::size_t i = 0; i < size; ++i) prefixSeen = prefixSeen || IsReportIdPrefix(data[i]);
    Check(prefixSeen, "a Report ID was found where no byte could begin one");
  }
  // Items are read in order, so more bytes after a Report ID never take it back.
  if (size > 0 && ProxSense::UsesNumberedReports(data, size - 1)) {
    Check(numbered, "a Report ID went away when the descriptor grew");
  }
}

void Uevent(std::string_view text, std::string_view key) {
  const std::optional<std::string_view> value = ProxSense::FindUeventValue(text, key);
  // Found: some line is KEY=VALUE; not found: no line starts with KEY=.
  const std::string lines = "\n" + std::string(text);
  const std::string keyLine = "\n" + std::string(key) + "=";
  if (value) {
    const std::string line = keyLine + std::string(*value);
    const std::size_t at = lines.find(line);
    Check(at != std::string::npos, "the value found is on no line of the text");
    Check(at == lines.find(keyLine), "the value found is not on the key's first line");
    const std::size_t end = at + line.size();
    Check(end == lines.size() || lines[end] == '\n', "the value found is not a whole line's rest");
  } else {
    Check(lines.find(keyLine) == std::string::npos, "a KEY= line was not found");
  }
  if (value && key == "HID_ID") ProxSense::ParseHidId(*value);
}

// Whatever numbers the kernel writes, in its own format, must read back.
void HidIdRoundTrip(std::uint16_t bus, std::uint16_t vendor, std::uint16_t product) {
  char text[64];
  std::snprintf(text, sizeof text, "%04X:%08X:%08X", unsigned{bus}, unsigned{vendor},
                unsigned{product});
  const std::optional<ProxSense::HidAttributes> attributes = ProxSense::ParseHidId(text);
  Check(attributes.has_value(), "a kernel HID_ID was refused");
  Check(attributes->vendorId == vendor && attributes->productId == product,
        "a kernel HID_ID read back other numbers");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Descriptor(data, size);
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (const char* key : {"HID_ID", "DEVNAME"}) Uevent(text, key);
  if (size >= 6) {
    HidIdRoundTrip(static_cast<std::uint16_t>(data[0] << 8 | data[1]),
                   static_cast<std::uint16_t>(data[2] << 8 | data[3]),
                   static_cast<std::uint16_t>(data[4] << 8 | data[5]));
  }
  return 0;
}
