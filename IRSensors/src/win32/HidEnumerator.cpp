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
  explicit WindowsHidDevice(HANDLE openedHandle) : handle(openedHandle) {}
  ~WindowsHidDevice() override { CloseHandle(handle); }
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

 private:
  HANDLE handle;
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
    return std::make_unique<WindowsHidDevice>(handle);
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
