// The COM ports as Windows lists them: the values of the registry's
// HARDWARE\DEVICEMAP\SERIALCOMM key, which every serial driver fills in, each
// with the friendly name, hardware identity, driver service and latency timer
// that the device-setup API keeps for the device whose PortName it is.
#include <windows.h>
// The device-setup header and the class identifiers build on the types above;
// initguid.h makes devguid.h define the identifiers rather than declare them.
#include <devguid.h>
#include <initguid.h>
#include <setupapi.h>

#include <algorithm>
#include <map>
#include <string>

#include "PortList.h"
#include "RovikDrive/Ports.h"

namespace RovikSerialWrapper {

namespace {

constexpr char kSerialCommKey[] = "HARDWARE\\DEVICEMAP\\SERIALCOMM";
constexpr DWORD kLongestValue = 1024;  // bytes: far longer than any port or device name
constexpr DWORD kNoTimer = 0xFFFFFFFF;

std::string RegistryString(const BYTE* data, DWORD size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  text.resize(std::min(text.size(), text.find('\0')));
  return text;
}

std::string DeviceProperty(HDEVINFO devices, SP_DEVINFO_DATA& device, DWORD property) {
  BYTE data[kLongestValue] = {};
  DWORD type = 0;
  if (!SetupDiGetDeviceRegistryPropertyA(devices, &device, property, &type, data, sizeof data - 1,
                                         nullptr) ||
      (type != REG_SZ && type != REG_MULTI_SZ)) {
    return {};
  }
  // The first string of a list is the most specific identity.
  return RegistryString(data, sizeof data);
}

DWORD DeviceNumber(HDEVINFO devices, SP_DEVINFO_DATA& device, const char* value, DWORD absent) {
  const HKEY key = SetupDiOpenDevRegKey(devices, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
  if (key == INVALID_HANDLE_VALUE) return absent;
  DWORD number = 0;
  DWORD size = sizeof number;
  DWORD type = 0;
  const LONG found =
      RegQueryValueExA(key, value, nullptr, &type, reinterpret_cast<BYTE*>(&number), &size);
  RegCloseKey(key);
  return found == ERROR_SUCCESS && type == REG_DWORD ? number : absent;
}

// The present port devices, by their PortName (COM3).
std::map<std::string, SerialPortInfo> ComPortDevices() {
  std::map<std::string, SerialPortInfo> described;
  const HDEVINFO devices =
      SetupDiGetClassDevsA(&GUID_DEVCLASS_PORTS, nullptr, nullptr, DIGCF_PRESENT);
  if (devices == INVALID_HANDLE_VALUE) return described;
  SP_DEVINFO_DATA device{};
  device.cbSize = sizeof device;
  for (DWORD index = 0; SetupDiEnumDeviceInfo(devices, index, &device); ++index) {
    const HKEY key =
        SetupDiOpenDevRegKey(devices, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
    if (key == INVALID_HANDLE_VALUE) continue;
    BYTE data[kLongestValue] = {};
    DWORD size = sizeof data - 1;
    DWORD type = 0;
    const LONG found = RegQueryValueExA(key, "PortName", nullptr, &type, data, &size);
    RegCloseKey(key);
    if (found != ERROR_SUCCESS || type != REG_SZ) continue;
    SerialPortInfo port;
    port.devicePath = RegistryString(data, size);
    port.product = DeviceProperty(devices, device, SPDRP_FRIENDLYNAME);
    port.usbId = UsbIdentity(DeviceProperty(devices, device, SPDRP_HARDWAREID));
    port.driver = DeviceProperty(devices, device, SPDRP_SERVICE);
    // FTDI's driver keeps the timer among the device's settings.
    const DWORD timer = DeviceNumber(devices, device, "LatencyTimer", kNoTimer);
    if (timer != kNoTimer) port.latencyTimerMs = static_cast<int>(timer);
    described[port.devicePath] = port;
  }
  SetupDiDestroyDeviceInfoList(devices);
  return described;
}

}  // namespace

std::vector<SerialPortInfo> ListSerialPorts() {
  std::vector<SerialPortInfo> ports;
  HKEY key = nullptr;
  // No key at all: no serial driver has registered a port.
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kSerialCommKey, 0, KEY_QUERY_VALUE, &key) !=
      ERROR_SUCCESS) {
    return ports;
  }
  for (DWORD index = 0;; ++index) {
    char name[kLongestValue];
    DWORD nameSize = sizeof name;
    BYTE data[kLongestValue] = {};
    DWORD dataSize = sizeof data - 1;
    DWORD type = 0;
    const LONG result = RegEnumValueA(key, index, name, &nameSize, nullptr, &type, data, &dataSize);
    if (result == ERROR_NO_MORE_ITEMS) break;
    if (result != ERROR_SUCCESS || type != REG_SZ) continue;
    SerialPortInfo port;
    port.devicePath = RegistryString(data, dataSize);
    if (!port.devicePath.empty()) ports.push_back(port);
  }
  RegCloseKey(key);

  const std::map<std::string, SerialPortInfo> described = ComPortDevices();
  for (SerialPortInfo& port : ports) {
    const auto found = described.find(port.devicePath);
    if (found != described.end()) port = found->second;
  }
  std::sort(ports.begin(), ports.end(), [](const SerialPortInfo& a, const SerialPortInfo& b) {
    return ComPortLess(a.devicePath, b.devicePath);
  });
  return ports;
}

}  // namespace RovikSerialWrapper
