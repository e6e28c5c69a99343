// The usb-serial drivers (ftdi_sio among them) show the timer in sysfs, per
// tty, in milliseconds; it resets to 16 when the adapter is plugged in again.
#include "ports/LatencyTimer.h"

#include <filesystem>
#include <system_error>

namespace Rovikctl {

std::string LatencyTimerHint(const std::string& port) {
  std::error_code error;
  const std::filesystem::path device = std::filesystem::canonical(port, error);
  const std::string name = error ? std::string("ttyUSB0") : device.filename().string();
  return "lower it to 1 ms with 'echo 1 | sudo tee /sys/class/tty/" + name +
         "/device/latency_timer', or for good with the udev rule 60-rovikdrive.rules that "
         "'cmake --install' puts in lib/udev/rules.d (docs/serial-adapters.md says how to "
         "enable it)";
}

}  // namespace Rovikctl
