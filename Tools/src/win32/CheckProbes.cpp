// The Windows side of `rovikctl check`: the COM port opened as the driver
// opens it, the rate that the device keeps after the driver set it, the
// adapter as the driver's port listing describes it (FTDI's driver keeps its
// latency timer among the device's settings), and the sensor board through
// the HID search.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ProxSense/BoardSearch.h"
#include "ProxSense/HidEnumerator.h"
#include "RovikDrive/Ports.h"
#include "check/Check.h"

namespace Rovikctl {

namespace {

// The longest latency timer, in milliseconds, that passes without a warning.
constexpr int kHealthyLatencyMs = 1;

// Needs at least one digit after capital "COM": "COM3" passes, while "COM", "com3" and "COM3x" do
// not.
bool IsComName(const std::string& name) {
  return name.size() > 3 && name.compare(0, 3, "COM") == 0 &&
         name.find_first_not_of("0123456789", 3) == std::string::npos;
}

// COM10 and above only open through the device namespace, as the driver opens them.
std::string DevicePath(const std::string& port) {
  // "COM10" becomes "\\.\COM10"; any other name, one that already has the prefix included, goes
  // through unchanged.
  return IsComName(port) ? "\\\\.\\" + port : port;
}

std::string SystemMessage(DWORD error) {
  char text[512] = {};
  // Inserts are ignored because no arguments are passed to fill them. On failure the length is 0,
  // which leaves the message empty and leads to the "error N" text below.
  const DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                      nullptr, error, 0, text, sizeof text, nullptr);
  std::string message(text, length);
  // System texts end in a full stop and a line break, which would break up the one-line finding
  // this is put into.
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                              message.back() == '.' || message.back() == ' ')) {
    message.pop_back();
  }
  return message.empty() ? "error " + std::to_string(error) : message;
}

class WindowsPortProbe : public PortProbe {
 public:
  explicit WindowsPortProbe(std::string portName) : port(std::move(portName)) {}

  std::vector<Finding> Examine() override {
    // Windows opens a COM port for one program at a time: this handle is
    // closed again at once, so the driver can have it.
    const HANDLE device = CreateFileA(DevicePath(port).c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                                      nullptr, OPEN_EXISTING, 0, nullptr);
    if (device != INVALID_HANDLE_VALUE) {
      CloseHandle(device);
      return {{Level::kOk, "port", port + " opens, and no other program holds it"}};
    }
    // Read straight after the failed open, before another system call can replace the code.
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
      return {{Level::kFail, "port",
               port + " does not exist; plug the adapter in, and see 'rovikctl ports' for the COM "
                      "ports there are"}};
    }
    // The share mode of 0 asks for the port exclusively, so a holder elsewhere makes the open fail
    // with one of these codes.
    if (error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION) {
      return {{Level::kFail, "port",
               port + " is in use by another program (a COM port opens for one program at a "
                      "time); close that program"}};
    }
    return {{Level::kFail, "port", port + ": " + SystemMessage(error)}};
  }

  // The driver holds the only handle while it exchanges, and closing it drops
  // what the device had received.
  std::optional<std::size_t> LateBytes(unsigned) override { return std::nullopt; }

  std::vector<Finding> Line() override {
    std::vector<Finding> findings;
    const HANDLE device = CreateFileA(DevicePath(port).c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                                      nullptr, OPEN_EXISTING, 0, nullptr);
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    const bool read = device != INVALID_HANDLE_VALUE && GetCommState(device, &dcb);
    if (device != INVALID_HANDLE_VALUE) CloseHandle(device);
    if (!read) {
      findings.push_back({Level::kWarn, "line",
                          "the rate cannot be read back from " + port +
                              ", so it may not be 250000 baud; try another adapter"});
    } else if (dcb.BaudRate == kRequiredBaudRate) {
      findings.push_back({Level::kOk, "line", "250000 baud, as the controller needs"});
    } else {
      findings.push_back({Level::kFail, "line",
                          std::to_string(dcb.BaudRate) +
                              " baud read back instead of 250000: the adapter does not take the "
                              "controller's rate; use one that does (most FTDI and CP210x "
                              "adapters do)"});
    }

    const std::vector<RovikSerialWrapper::SerialPortInfo> ports =
        RovikSerialWrapper::ListSerialPorts();
    const auto found = std::find_if(ports.begin(), ports.end(),
                                    [&](const auto& listed) { return listed.devicePath == port; });
    // A port with a device entry has a driver service at least.
    if (found == ports.end() ||
        (found->usbId.empty() && found->product.empty() && found->driver.empty())) {
      findings.push_back({Level::kOk, "adapter", "no device entry for " + port});
      return findings;
    }
    const RovikSerialWrapper::SerialPortInfo& adapter = *found;
    std::string identity = adapter.usbId.empty() ? "" : "usb " + adapter.usbId + " ";
    identity += adapter.product.empty() ? port : adapter.product;
    if (!adapter.driver.empty()) identity += ", driver " + adapter.driver;
    findings.push_back({Level::kOk, "adapter", identity});
    if (adapter.latencyTimerMs > kHealthyLatencyMs) {
      findings.push_back({Level::kWarn, "adapter",
                          "latency timer " + std::to_string(adapter.latencyTimerMs) +
                              " ms: the adapter holds each reply back that long; set it to 1 ms "
                              "in Device Manager: the port's Properties, Port Settings, "
                              "Advanced, Latency Timer"});
    } else if (adapter.latencyTimerMs >= 0) {
      findings.push_back({Level::kOk, "adapter",
                          "latency timer " + std::to_string(adapter.latencyTimerMs) + " ms"});
    }
    return findings;
  }

 private:
  std::string port;
};

}  // namespace

std::unique_ptr<PortProbe> ProbePort(const std::string& port) {
  return std::make_unique<WindowsPortProbe>(port);
}

Finding CheckSensorBoard() {
  char board[64];
  std::snprintf(board, sizeof board, "USB vendor %04X, product %04X",
                static_cast<unsigned>(ProxSense::kBoardVendorId),
                static_cast<unsigned>(ProxSense::kBoardProductId));
  const std::unique_ptr<ProxSense::HidEnumerator> hid = ProxSense::CreatePlatformHidEnumerator();
  const ProxSense::BoardLocation location = ProxSense::LocateBoard(*hid);
  if (location.presence == ProxSense::BoardPresence::kNoDeviceList) {
    return {Level::kWarn, "sensors", "the HID devices cannot be listed, so no sensor board either"};
  }
  if (location.presence == ProxSense::BoardPresence::kFound) {
    return {Level::kOk, "sensors", std::string("sensor board (") + board + ") found"};
  }
  return {Level::kWarn, "sensors",
          std::string("no sensor board (") + board +
              ") among the HID devices; plug it in, if this robot has one"};
}

}  // namespace Rovikctl
