// The few HID services the board search needs, one implementation per
// operating system. The search sees nothing else of the platform.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace ProxSense {

constexpr std::size_t kReportSize = 5;  // bytes: report number, three readings, one unused

// One input report, report number first, whether or not the device numbers its reports.
using InputReport = std::array<std::uint8_t, kReportSize>;

enum class TimedRead {
  kReport,    // a whole report arrived
  kTimedOut,  // none in time; the device is still there
  kGone,      // the device went away or cannot be read any more
};

struct HidAttributes {
  std::uint16_t vendorId = 0;
  std::uint16_t productId = 0;
};

// An opened device; destroying it closes the device.
class HidDevice {
 public:
  virtual ~HidDevice() = default;
  // False when the vendor and product numbers cannot be read.
  virtual bool ReadAttributes(HidAttributes& attributes) = 0;
  // Waits for one report. False, with `report` untouched, unless a whole report arrived.
  virtual bool ReadInputReport(InputReport& report) = 0;
  // Waits at most `timeoutMs` for one whole report, `report` untouched unless
  // kReport. A device without a bounded wait (a test's stand-in) waits as
  // ReadInputReport does.
  virtual TimedRead ReadInputReportWithin(InputReport& report, std::uint32_t timeoutMs) {
    static_cast<void>(timeoutMs);
    return ReadInputReport(report) ? TimedRead::kReport : TimedRead::kGone;
  }
};

enum class InterfaceLookup {
  kAbsent,       // no interface with this index
  kPathUnknown,  // the interface exists but its device path cannot be learned
  kFound,
};

// The HID interfaces present when the list was taken; destroying it releases the list.
class HidInterfaceList {
 public:
  virtual ~HidInterfaceList() = default;
  virtual InterfaceLookup FindInterface(unsigned index, std::string& devicePath) = 0;
  // Opens for reading and writing, shared with others; null when the device cannot be opened.
  virtual std::unique_ptr<HidDevice> OpenDevice(const std::string& devicePath) = 0;
  // As OpenDevice, for a device read many times with ReadInputReportWithin;
  // where a bounded wait needs another kind of handle, this opens one.
  virtual std::unique_ptr<HidDevice> OpenDeviceForStream(const std::string& devicePath) {
    return OpenDevice(devicePath);
  }
  // The vendor and product numbers of the device at `devicePath` without
  // reading from it; false when they cannot be learned. Where the system
  // keeps them apart from the device (Linux's sysfs) a device this user may
  // not open is known too; elsewhere it is opened for them and closed again.
  virtual bool IdentifyDevice(const std::string& devicePath, HidAttributes& attributes) {
    const std::unique_ptr<HidDevice> device = OpenDevice(devicePath);
    return device && device->ReadAttributes(attributes);
  }
};

class HidEnumerator {
 public:
  virtual ~HidEnumerator() = default;
  // Null when the system's HID interfaces cannot be listed at all.
  virtual std::unique_ptr<HidInterfaceList> ListPresentInterfaces() = 0;
};

// The operating system's HID enumeration, defined by the platform's backend file.
std::unique_ptr<HidEnumerator> CreatePlatformHidEnumerator();

}  // namespace ProxSense
