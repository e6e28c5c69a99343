// HID enumeration through the kernel's hidraw class: one class directory entry
// per interface, its device node under /dev, and the HID device's attributes
// and report descriptor in sysfs.
#include "ProxSense/HidEnumerator.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ReportDescriptor.h"
#include "Uevent.h"

namespace ProxSense {

namespace {

constexpr char kHidrawClassDirectory[] = "/sys/class/hidraw";
constexpr char kInterfacePrefix[] = "hidraw";
constexpr char kDeviceDirectory[] = "/dev/";
// Larger than any uevent or report descriptor (at most 4096 bytes) the kernel writes.
constexpr std::size_t kMaxSysfsFileSize = 65536;  // bytes
constexpr std::size_t kMaxQueuedReports = 64;     // what hidraw keeps for each reader

class FileDescriptor {
 public:
  explicit FileDescriptor(int descriptor = -1) : fd(descriptor) {}
  ~FileDescriptor() {
    if (fd >= 0) {
      close(fd);
    }
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int Get() const { return fd; }
  bool IsOpen() const { return fd >= 0; }
  int Release() {
    const int released = fd;
    fd = -1;
    return released;
  }

 private:
  int fd;
};

bool ReadSysfsFile(int directoryFd, const std::string& relativePath,
                   std::vector<std::uint8_t>& contents) {
  const FileDescriptor file(openat(directoryFd, relativePath.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file.IsOpen()) {
    return false;
  }
  contents.clear();
  std::uint8_t chunk[4096];
  for (;;) {
    const ssize_t count = read(file.Get(), chunk, sizeof chunk);
    if (count < 0) {
      if (errno == EINTR) {
        continue;
      }
      return false;
    }
    if (count == 0) {
      return true;
    }
    contents.insert(contents.end(), chunk, chunk + count);
    if (contents.size() > kMaxSysfsFileSize) {
      return false;
    }
  }
}

// The value of KEY=VALUE in the lines of a uevent file.
std::optional<std::string> ReadUeventValue(int directoryFd, const std::string& relativePath,
                                           std::string_view key) {
  std::vector<std::uint8_t> contents;
  if (!ReadSysfsFile(directoryFd, relativePath, contents)) {
    return std::nullopt;
  }
  const std::string_view text(reinterpret_cast<const char*>(contents.data()), contents.size());
  const std::optional<std::string_view> value = FindUeventValue(text, key);
  if (!value) {
    return std::nullopt;
  }
  return std::string(*value);
}

// The vendor and product numbers from the sysfs entry of an interface, whose
// directory `interfaceDirectoryFd` is.
bool ReadAttributesAt(int interfaceDirectoryFd, HidAttributes& attributes) {
  if (interfaceDirectoryFd < 0) {
    return false;
  }
  const std::optional<std::string> hidId =
      ReadUeventValue(interfaceDirectoryFd, "device/uevent", "HID_ID");
  const std::optional<HidAttributes> parsed = hidId ? ParseHidId(*hidId) : std::nullopt;
  if (!parsed) {
    return false;
  }
  attributes = *parsed;
  return true;
}

// hidraw nodes carry the class entry's name.
std::string InterfaceName(const std::string& devicePath) {
  return devicePath.substr(devicePath.rfind('/') + 1);
}

class LinuxHidDevice : public HidDevice {
 public:
  LinuxHidDevice(int deviceFd, int interfaceDirectoryFd)
      : device(deviceFd), interfaceDirectory(interfaceDirectoryFd) {}

  bool ReadAttributes(HidAttributes& attributes) override {
    return ReadAttributesAt(interfaceDirectory.Get(), attributes);
  }

  bool ReadInputReport(InputReport& report) override {
    std::vector<std::uint8_t> descriptor;
    if (!interfaceDirectory.IsOpen() ||
        !ReadSysfsFile(interfaceDirectory.Get(), "device/report_descriptor", descriptor)) {
      return false;
    }
    // hidraw hands over the report number only for devices that number their
    // reports; for the others byte 0 of the layout is supplied here as 0.
    InputReport received{};
    const bool numbered = UsesNumberedReports(descriptor.data(), descriptor.size());
    std::uint8_t* const start = numbered ? received.data() : received.data() + 1;
    const std::size_t wanted = numbered ? kReportSize : kReportSize - 1;
    ssize_t count = 0;
    do {
      count = read(device.Get(), start, wanted);
    } while (count < 0 && errno == EINTR);
    if (count != static_cast<ssize_t>(wanted)) {
      return false;
    }
    report = received;
    return true;
  }

  // hidraw hands over one report per read. An unplugged board's node fails
  // reads and says hang-up or error on poll; a node that ends (read gives 0)
  // is gone too.
  TimedRead ReadInputReportWithin(InputReport& report, std::uint32_t timeoutMs) override {
    if (!streamNumbered) {
      std::vector<std::uint8_t> descriptor;
      if (!interfaceDirectory.IsOpen() ||
          !ReadSysfsFile(interfaceDirectory.Get(), "device/report_descriptor", descriptor)) {
        return TimedRead::kGone;
      }
      streamNumbered = UsesNumberedReports(descriptor.data(), descriptor.size());
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    InputReport received{};
    std::uint8_t* const start = *streamNumbered ? received.data() : received.data() + 1;
    const std::size_t wanted = *streamNumbered ? kReportSize : kReportSize - 1;
    for (;;) {
      const auto left =
          std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd wait{device.Get(), POLLIN, 0};
      const int ready = poll(&wait, 1, left.count() > 0 ? static_cast<int>(left.count()) : 0);
      if (ready < 0 && errno == EINTR) {
        continue;
      }
      if (ready < 0 || (wait.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
        return TimedRead::kGone;
      }
      if (ready == 0) {
        return TimedRead::kTimedOut;
      }
      const ssize_t count = read(device.Get(), start, wanted);
      if (count < 0 && (errno == EINTR || errno == EAGAIN)) {
        continue;
      }
      if (count <= 0) {
        return TimedRead::kGone;
      }
      // A short report is no reading; the next one may be whole.
      if (count == static_cast<ssize_t>(wanted)) {
        DrainToLatest(received, start, wanted);
        report = received;
        return TimedRead::kReport;
      }
    }
  }

 private:
  // hidraw keeps up to 64 reports for a reader: one that reads less often
  // than the board sends would fall behind, so the newest that waits wins.
  void DrainToLatest(InputReport& received, std::uint8_t* start, std::size_t wanted) {
    for (std::size_t queued = 0; queued < kMaxQueuedReports; ++queued) {
      pollfd wait{device.Get(), POLLIN, 0};
      if (poll(&wait, 1, 0) <= 0 || (wait.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) return;
      InputReport newer = received;
      std::uint8_t* const newerStart = newer.data() + (start - received.data());
      ssize_t count = 0;
      do {
        count = read(device.Get(), newerStart, wanted);
      } while (count < 0 && errno == EINTR);
      if (count <= 0) return;
      if (count == static_cast<ssize_t>(wanted)) received = newer;
    }
  }

  FileDescriptor device;
  FileDescriptor interfaceDirectory;
  std::optional<bool> streamNumbered;  // learned from the descriptor at the first timed read
};

class LinuxHidInterfaceList : public HidInterfaceList {
 public:
  LinuxHidInterfaceList(int classDirectoryFd, std::set<std::string> entryNames)
      : classDirectory(classDirectoryFd), names(std::move(entryNames)) {}

  InterfaceLookup FindInterface(unsigned index, std::string& devicePath) override {
    const std::string name = kInterfacePrefix + std::to_string(index);
    if (names.count(name) == 0) {
      return InterfaceLookup::kAbsent;
    }
    // The kernel names the device node in the class device's uevent.
    const std::optional<std::string> nodeName =
        ReadUeventValue(classDirectory.Get(), name + "/uevent", "DEVNAME");
    if (!nodeName || nodeName->empty()) {
      return InterfaceLookup::kPathUnknown;
    }
    devicePath = kDeviceDirectory + *nodeName;
    return InterfaceLookup::kFound;
  }

  std::unique_ptr<HidDevice> OpenDevice(const std::string& devicePath) override {
    const int deviceFd = open(devicePath.c_str(), O_RDWR | O_CLOEXEC);
    if (deviceFd < 0) {
      return nullptr;
    }
    // The class entry's sysfs directory has the attributes.
    const int interfaceFd = openat(classDirectory.Get(), InterfaceName(devicePath).c_str(),
                                   O_PATH | O_DIRECTORY | O_CLOEXEC);
    return std::make_unique<LinuxHidDevice>(deviceFd, interfaceFd);
  }

  // sysfs has the numbers whether or not this user may open the node.
  bool IdentifyDevice(const std::string& devicePath, HidAttributes& attributes) override {
    const FileDescriptor interfaceDirectory(openat(
        classDirectory.Get(), InterfaceName(devicePath).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    return ReadAttributesAt(interfaceDirectory.Get(), attributes);
  }

 private:
  FileDescriptor classDirectory;
  std::set<std::string> names;
};

class LinuxHidEnumerator : public HidEnumerator {
 public:
  std::unique_ptr<HidInterfaceList> ListPresentInterfaces() override {
    FileDescriptor classDirectory(open(kHidrawClassDirectory, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!classDirectory.IsOpen()) {
      return nullptr;
    }
    // The listing reads through its own descriptor; the list keeps the other for lookups.
    FileDescriptor listingFd(fcntl(classDirectory.Get(), F_DUPFD_CLOEXEC, 0));
    const std::unique_ptr<DIR, int (*)(DIR*)> listing(
        listingFd.IsOpen() ? fdopendir(listingFd.Get()) : nullptr, closedir);
    if (!listing) {
      return nullptr;
    }
    listingFd.Release();
    std::set<std::string> names;
    while (const dirent* entry = readdir(listing.get())) {
      names.insert(entry->d_name);
    }
    return std::make_unique<LinuxHidInterfaceList>(classDirectory.Release(), std::move(names));
  }
};

}  // namespace

std::unique_ptr<HidEnumerator> CreatePlatformHidEnumerator() {
  return std::make_unique<LinuxHidEnumerator>();
}

}  // namespace ProxSense
