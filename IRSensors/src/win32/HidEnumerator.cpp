// HID enumeration through the device-setup and HID libraries: the interfaces
// of the HID class, each one's device path, and the device opened by that path.
#include <windows.h>
// The device-setup and HID headers build on the types declared above.
#include <setupapi.h>

// The HID library's header declares C functions without saying so.
extern "C" {
#include <hidsdi.h>
}

#include <cstring>
#include <memory>
#include <string>

#include "ProxSense/HidEnumerator.h"

namespace ProxSense {

namespace {

// Room for the whole interface detail record: the size field, the path and its NUL.
constexpr DWORD kDetailRecordSize = 256;  // bytes

class WindowsHidDevice : public HidDevice {
 public:
  // `readDone` is the event an overlapped handle's reads signal, or null.
  WindowsHidDevice(HANDLE openedHandle, HANDLE readDone) : handle(openedHandle), event(readDone) {}
  ~WindowsHidDevice() override {
    CloseHandle(handle);
    if (event != nullptr) {
      CloseHandle(event);
    }
  }
  WindowsHidDevice(const WindowsHidDevice&) = delete;
  WindowsHidDevice& operator=(const WindowsHidDevice&) = delete;

  bool ReadAttributes(HidAttributes& attributes) override {
    HIDD_ATTRIBUTES hidAttributes{};
    hidAttributes.Size = sizeof hidAttributes;
    if (!HidD_GetAttributes(handle, &hidAttributes)) {
      return false;
    }
    attributes.vendorId = hidAttributes.VendorID;
    attributes.productId = hidAttributes.ProductID;
    return true;
  }

  bool ReadInputReport(InputReport& report) override {
    // Windows always puts the report number first, 0 for devices that do not number reports.
    InputReport received{};
    DWORD count = 0;
    if (!ReadFile(handle, received.data(), static_cast<DWORD>(received.size()), &count, nullptr) ||
        count != received.size()) {
      return false;
    }
    report = received;
    return true;
  }

  // On a handle opened for overlapped reads: one read, waited for up to the
  // time left and cancelled after it. A device unplugged fails the read.
  TimedRead ReadInputReportWithin(InputReport& report, std::uint32_t timeoutMs) override {
    if (event == nullptr) {
      return ReadInputReport(report) ? TimedRead::kReport : TimedRead::kGone;
    }
    const ULONGLONG deadline = GetTickCount64() + timeoutMs;
    for (;;) {
      InputReport received{};
      OVERLAPPED overlapped{};
      overlapped.hEvent = event;
      ResetEvent(event);
      DWORD count = 0;
      if (!ReadFile(handle, received.data(), static_cast<DWORD>(received.size()), nullptr,
                    &overlapped) &&
          GetLastError() != ERROR_IO_PENDING) {
        return TimedRead::kGone;
      }
      const ULONGLONG now = GetTickCount64();
      const DWORD left = now >= deadline ? 0 : static_cast<DWORD>(deadline - now);
      if (WaitForSingleObject(event, left) != WAIT_OBJECT_0) {
        CancelIo(handle);
        // The cancelled read must end before `received` goes out of scope.
        GetOverlappedResult(handle, &overlapped, &count, TRUE);
        return TimedRead::kTimedOut;
      }
      if (!GetOverlappedResult(handle, &overlapped, &count, FALSE)) {
        return TimedRead::kGone;
      }
      // A short report is no reading; the next one may be whole.
      if (count == received.size()) {
        report = received;
        return TimedRead::kReport;
      }
    }
  }

 private:
  HANDLE handle;
  HANDLE event;
};

class WindowsHidInterfaceList : public HidInterfaceList {
 public:
  WindowsHidInterfaceList(const GUID& classGuid, HDEVINFO deviceList)
      : hidGuid(classGuid), devices(deviceList) {}
  ~WindowsHidInterfaceList() override { SetupDiDestroyDeviceInfoList(devices); }
  WindowsHidInterfaceList(const WindowsHidInterfaceList&) = delete;
  WindowsHidInterfaceList& operator=(const WindowsHidInterfaceList&) = delete;

  InterfaceLookup FindInterface(unsigned index, std::string& devicePath) override {
    SP_DEVICE_INTERFACE_DATA interfaceData{};
    // The record's own size: 28 bytes for 32-bit code, 32 for 64-bit code.
    interfaceData.cbSize = sizeof interfaceData;
    if (!SetupDiEnumDeviceInterfaces(devices, nullptr, &hidGuid, index, &interfaceData)) {
      return InterfaceLookup::kAbsent;
    }
    alignas(SP_DEVICE_INTERFACE_DETAIL_DATA_A) BYTE record[kDetailRecordSize] = {};
    auto* const detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A*>(record);
    // Only the fixed portion counts here: 5 bytes for 32-bit code, 8 for 64-bit code.
    detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
    if (!SetupDiGetDeviceInterfaceDetailA(devices, &interfaceData, detail, kDetailRecordSize,
                                          nullptr, nullptr)) {
      return InterfaceLookup::kPathUnknown;
    }
    const std::size_t pathRoom =
        kDetailRecordSize - offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_A, DevicePath);
    devicePath.assign(detail->DevicePath, strnlen(detail->DevicePath, pathRoom));
    return InterfaceLookup::kFound;
  }

  std::unique_ptr<HidDevice> OpenDevice(const std::string& devicePath) override {
    // No overlapped flag: every read on the handle is synchronous.
    const HANDLE handle =
        CreateFileA(devicePath.c_str(), GENERIC_READ | GENERIC_WRITE,
                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
      return nullptr;
    }
    return std::make_unique<WindowsHidDevice>(handle, nullptr);
  }

  // Overlapped, so that a read can be waited for with a time limit.
  std::unique_ptr<HidDevice> OpenDeviceForStream(const std::string& devicePath) override {
    const HANDLE readDone = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (readDone == nullptr) {
      return nullptr;
    }
    const HANDLE handle = CreateFileA(devicePath.c_str(), GENERIC_READ | GENERIC_WRITE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_OVERLAPPED, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
      CloseHandle(readDone);
      return nullptr;
    }
    return std::make_unique<WindowsHidDevice>(handle, readDone);
  }

 private:
  GUID hidGuid;
  HDEVINFO devices;
};

class WindowsHidEnumerator : public HidEnumerator {
 public:
  std::unique_ptr<HidInterfaceList> ListPresentInterfaces() override {
    GUID hidGuid;
    HidD_GetHidGuid(&hidGuid);
    const HDEVINFO devices =
        SetupDiGetClassDevsA(&hidGuid, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (devices == INVALID_HANDLE_VALUE) {
      return nullptr;
    }
    return std::make_unique<WindowsHidInterfaceList>(hidGuid, devices);
  }
};

}  // namespace

std::unique_ptr<HidEnumerator> CreatePlatformHidEnumerator() {
  return std::make_unique<WindowsHidEnumerator>();
}

}  // namespace ProxSense
