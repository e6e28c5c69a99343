// A tty entry is a serial port when it has a device behind it; virtual
// terminals and pseudo-terminals have none. Serial-core ports report their
// UART type, and type 0 is a port the driver reserved without hardware.
#include "PortList.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "linux/FirstLine.h"
#include "linux/TtyClass.h"

namespace RovikSerialWrapper {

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

// The driver is the link the device has to it; usb-serial drivers (ftdi_sio
// among them) show the latency timer beside it, in milliseconds.
void AddDriver(const fs::path& device, SerialPortInfo& port) {
  std::error_code error;
  const fs::path driver = fs::read_symlink(device / "driver", error);
  if (!error) port.driver = driver.filename().string();
  const std::string timer = ReadFirstLine(device / "latency_timer");
  if (!timer.empty() && timer.find_first_not_of("0123456789") == std::string::npos &&
      timer.size() < 6) {
    port.latencyTimerMs = std::atoi(timer.c_str());
  }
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
    const fs::path device = fs::path(ttyClassDirectory) / name / "device";
    AddUsbIdentity(device, port);
    AddDriver(device, port);
    ports.push_back(port);
  }
  return ports;
}

std::vector<SerialPortInfo> ListSerialPorts() { return ListSerialPortsIn(kTtyClassDirectory); }

}  // namespace RovikSerialWrapper
