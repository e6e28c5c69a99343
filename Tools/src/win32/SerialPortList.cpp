// The COM ports as Windows lists them: the values of the registry's
// HARDWARE\DEVICEMAP\SERIALCOMM key, which every serial driver fills in, each
// with the friendly name and hardware identity that the device-setup API keeps
// for the device whose PortName it is.
#include <windows.h>
// The device-setup header and the class identifiers build on the types above;
// initguid.h makes devguid.h define the identifiers rather than declare them.
#include <devguid.h>
#include <initguid.h>
#include <setupapi.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "win32/SerialPortList.h"

namespace Rovikctl {

namespace {

constexpr char kSerialCommKey[] = "HARDWARE\\DEVICEMAP\\SERIALCOMM";
constexpr DWORD kLongestValue = 1024;  // bytes: far longer than any port or device name

// The number of "COM<n>", or 0 for any other name.
unsigned long ComNumber(const std::string& name) {
  if (name.size() < 4 || name.compare(0, 3, "COM") != 0) return 0;
  for (std::size_t i = 3; i < name.size(); ++i) {
    if (!std::isdigit(static_cast<unsigned char>(name[i]))) return 0;
  }
  return std::strtoul(name.c_str() + 3, nullptr, 10);
}

// COM2 before COM10; names that are not COM<n> after them, in name order.
bool PortOrder(const SerialPortInfo& a, const SerialPortInfo& b) {
  const unsigned long first = ComNumber(a.devicePath);
  const unsigned long second = ComNumber(b.devicePath);
  if ((first == 0) != (second == 0)) return first != 0;
  if (first != second) return first < second;
  return a.devicePath < b.devicePath;
}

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

}  // namespace

std::string UsbIdentity(const std::string& hardwareId) {
  std::string upper = hardwareId;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const std::size_t vendor = upper.find("VID_");
  const std::size_t product = upper.find("PID_");
  if (vendor == std::string::npos || product == std::string::npos) return {};
  const std::string vendorId = upper.substr(vendor + 4, 4);
  const std::string productId = upper.substr(product + 4, 4);
  for (const std::string* id : {&vendorId, &productId}) {
    if (id->size() != 4 ||
        !std::all_of(id->begin(), id->end(), [](char c) { return std::isxdigit(c) != 0; })) {
      return {};
    }
  }
  std::string identity = vendorId + ":" + productId;
  for (char& c : identity) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return identity;
}

std::map<std::string, ComPortDevice> ComPortDevices() {
  std::map<std::string, ComPortDevice> described;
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
    ComPortDevice port;
    port.info.devicePath = RegistryString(data, size);
    port.info.product = DeviceProperty(devices, device, SPDRP_FRIENDLYNAME);
    port.info.usbId = UsbIdentity(DeviceProperty(devices, device, SPDRP_HARDWAREID));
    port.service = DeviceProperty(devices, device, SPDRP_SERVICE);
    constexpr DWORD kNoTimer = 0xFFFFFFFF;
    const DWORD timer = DeviceNumber(devices, device, "LatencyTimer", kNoTimer);
    if (timer != kNoTimer) port.latencyTimerMs = static_cast<int>(timer);
    described[port.info.devicePath] = port;
  }
  SetupDiDestroyDeviceInfoList(devices);
  return described;
}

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

  const std::map<std::string, ComPortDevice> described = ComPortDevices();
  for (SerialPortInfo& port : ports) {
    const auto found = described.find(port.devicePath);
    if (found != described.end()) port = found->second.info;
  }
  std::sort(ports.begin(), ports.end(), PortOrder);
  return ports;
}

}  // namespace Rovikctl
