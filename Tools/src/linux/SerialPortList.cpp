// A tty entry is a serial port when it has a device behind it; virtual
// terminals and pseudo-terminals have none. Serial-core ports report their
// UART type, and type 0 is a port the driver reserved without hardware.
#include "linux/SerialPortList.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "linux/FirstLine.h"

namespace Rovikctl {

namespace {

namespace fs = std::filesystem;

constexpr char kTtyClassDirectory[] = "/sys/class/tty";
constexpr char kNoUartType[] = "0";

// The USB device is the first directory above the tty's device that has vendor
// and product numbers: the port's own device and the USB interface have none.
void AddUsbIdentity(const fs::path& device, SerialPortInfo& port) {
  std::error_code error;
  fs::path directory = fs::canonical(device, error);
  if (error) return;
  for (; !directory.empty() && directory != directory.root_path();
       directory = directory.parent_path()) {
    const std::string vendor = ReadFirstLine(directory / "idVendor");
    const std::string product = ReadFirstLine(directory / "idProduct");
    if (!vendor.empty() && !product.empty()) {
      port.usbId = vendor + ":" + product;
      port.product = ReadFirstLine(directory / "product");
      return;
    }
  }
}

// Digits compare as numbers, so ttyS2 comes before ttyS10.
bool NaturalLess(const std::string& a, const std::string& b) {
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < a.size() && j < b.size()) {
    const bool aDigit = std::isdigit(static_cast<unsigned char>(a[i])) != 0;
    const bool bDigit = std::isdigit(static_cast<unsigned char>(b[j])) != 0;
    if (aDigit && bDigit) {
      std::size_t aEnd = i;
      std::size_t bEnd = j;
      while (aEnd < a.size() && std::isdigit(static_cast<unsigned char>(a[aEnd]))) ++aEnd;
      while (bEnd < b.size() && std::isdigit(static_cast<unsigned char>(b[bEnd]))) ++bEnd;
      std::string aNumber = a.substr(i, aEnd - i);
      std::string bNumber = b.substr(j, bEnd - j);
      aNumber.erase(0, std::min(aNumber.find_first_not_of('0'), aNumber.size() - 1));
      bNumber.erase(0, std::min(bNumber.find_first_not_of('0'), bNumber.size() - 1));
      if (aNumber.size() != bNumber.size()) return aNumber.size() < bNumber.size();
      if (aNumber != bNumber) return aNumber < bNumber;
      i = aEnd;
      j = bEnd;
    } else {
      if (a[i] != b[j]) return a[i] < b[j];
      ++i;
      ++j;
    }
  }
  return a.size() - i < b.size() - j;
}

}  // namespace

std::vector<SerialPortInfo> ListSerialPortsIn(const std::string& ttyClassDirectory,
                                              const std::string& deviceDirectory) {
  std::vector<std::string> names;
  std::error_code error;
  for (fs::directory_iterator entry(ttyClassDirectory, error), end; !error && entry != end;
       entry.increment(error)) {
    const fs::path directory = entry->path();
    if (!fs::exists(directory / "device")) continue;
    if (ReadFirstLine(directory / "type") == kNoUartType) continue;
    names.push_back(directory.filename().string());
  }
  std::sort(names.begin(), names.end(), NaturalLess);

  std::vector<SerialPortInfo> ports;
  for (const std::string& name : names) {
    SerialPortInfo port;
    port.devicePath = deviceDirectory + name;
    // Asked without opening: an open may reset a board that hangs off the port.
    if (access(port.devicePath.c_str(), R_OK | W_OK) != 0) port.refusal = std::strerror(errno);
    AddUsbIdentity(fs::path(ttyClassDirectory) / name / "device", port);
    ports.push_back(port);
  }
  return ports;
}

std::vector<SerialPortInfo> ListSerialPorts() { return ListSerialPortsIn(kTtyClassDirectory); }

}  // namespace Rovikctl
