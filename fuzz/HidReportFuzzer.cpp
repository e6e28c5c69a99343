// The sensor board search's parsing of what the kernel hands it: report
// descriptors (does the device number its reports?), uevent files (KEY=VALUE
// lines) and the HID_ID value in them. The uevent parsers are file-local to the
// Linux backend, so the backend's source is compiled into this target.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "HidEnumeratorLinux.cpp"
#include "ReportDescriptor.h"

namespace {

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

void Check(bool condition, const char* what) {
  if (!condition) Fail(what);
}

char directory[] = "/tmp/hid-report-fuzzer-XXXXXX";
int directoryFd = -1;  // the private directory that holds the uevent file under test

void RemoveDirectory() {
  unlinkat(directoryFd, "uevent", 0);
  rmdir(directory);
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

void Uevent(const std::string& text, const std::string& key) {
  const int file = openat(directoryFd, "uevent", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (file < 0 || write(file, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
    Fail("cannot write the uevent file");
  }
  close(file);
  std::string value;
  const bool found = ProxSense::FindUeventValue(directoryFd, "uevent", key, value);
  // Found: some line is KEY=VALUE; not found: no line starts with KEY=.
  const std::string lines = "\n" + text;
  if (found) {
    const std::string line = "\n" + key + "=" + value;
    const std::size_t at = lines.find(line);
    Check(at != std::string::npos, "the value found is on no line of the file");
    const std::size_t end = at + line.size();
    Check(end == lines.size() || lines[end] == '\n', "the value found is not a whole line's rest");
  } else {
    Check(lines.find("\n" + key + "=") == std::string::npos, "a KEY= line was not found");
  }
  if (found && key == "HID_ID") {
    ProxSense::HidAttributes attributes;
    ProxSense::ParseHidId(value, attributes);
  }
}

// Whatever numbers the kernel writes, in its own format, must read back.
void HidIdRoundTrip(std::uint16_t bus, std::uint16_t vendor, std::uint16_t product) {
  char text[64];
  std::snprintf(text, sizeof text, "%04X:%08X:%08X", unsigned{bus}, unsigned{vendor},
                unsigned{product});
  ProxSense::HidAttributes attributes;
  Check(ProxSense::ParseHidId(text, attributes), "a kernel HID_ID was refused");
  Check(attributes.vendorId == vendor && attributes.productId == product,
        "a kernel HID_ID read back other numbers");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (mkdtemp(directory) == nullptr) Fail("cannot make a directory");
  directoryFd = open(directory, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (directoryFd < 0) Fail("cannot open the directory");
  std::atexit(RemoveDirectory);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Descriptor(data, size);
  const std::string text(reinterpret_cast<const char*>(data), size);
  for (const char* key : {"HID_ID", "DEVNAME"}) Uevent(text, key);
  if (size >= 6) {
    HidIdRoundTrip(static_cast<std::uint16_t>(data[0] << 8 | data[1]),
                   static_cast<std::uint16_t>(data[2] << 8 | data[3]),
                   static_cast<std::uint16_t>(data[4] << 8 | data[5]));
  }
  return 0;
}
