// The serial ports of this machine and what stands between a program and one:
// the ports there are, the programs that hold one, and what the user can do
// about a port that did not open. No call here opens a port or talks to the
// robot: each reads what the system shows (sysfs and /proc on Linux, the
// registry on Windows) and returns without waiting for any device.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "RovikDrive/Export.h"

namespace RovikSerialWrapper {

// A serial port with hardware behind it, as ListSerialPorts finds it.
struct SerialPortInfo {
  std::string devicePath;  // what to give RCMInit: /dev/ttyUSB0, COM3
  std::string usbId;       // vendor:product in hexadecimal ("0403:6001") for a USB adapter
  // The USB adapter's product string on Linux, the device's friendly name on
  // Windows; empty when there is none.
  std::string product;
  // The kernel's driver (ftdi_sio) on Linux, the driver's service (FTDIBUS)
  // on Windows; empty when unknown.
  std::string driver;
  int latencyTimerMs = -1;  // the adapter's latency timer, milliseconds; -1 where it has none
  // Why this user may not open it ("Permission denied"), where the system
  // tells without an open (Linux); empty otherwise.
  std::string refusal;
};

// A process that has a port open.
struct PortHolder {
  std::string program;  // its command name, e.g. "sleep"
  std::int64_t pid = 0;
};

// The ports with hardware behind them, in natural name order (ttyS2 before
// ttyS10, COM2 before COM10); on Linux without the ports the kernel reserves
// without a UART. Empty when there are none or they cannot be listed.
ROVIKDRIVE_API std::vector<SerialPortInfo> ListSerialPorts();

// The device file that `port` names, to show beside it: on Linux COMn is
// /dev/ttyS(n-1), as RCMInit opens it; any other name, and on Windows every
// name, is itself. Empty for COM0 on Linux, which names no device.
ROVIKDRIVE_API std::string DeviceForPort(const std::string& port);

// The processes other than this one that have `port` (or the device a link
// such as /dev/serial/by-id/... leads to) open; the program on the line's far
// end, holding the other side of a pseudo-terminal, is not one of them.
// Another user's processes are seen only where this one may look into them.
// Empty when there are none, for a port that is not a device, and on
// Windows, where the open itself refuses a port in use.
ROVIKDRIVE_API std::vector<PortHolder> PortHolders(const std::string& port);

// The programs on the far end of `port` where it is a pseudo-terminal (such
// as a simulated controller), which PortHolders leaves out; empty for any
// other port and on Windows.
ROVIKDRIVE_API std::vector<PortHolder> PortFarEnds(const std::string& port);

// What the user can do about `port`, which RCMInit did not open for `reason`
// (its OpenFailureReason()), as one line: the group to join for a port this
// user may not open, the programs that hold a busy one. A permission hint
// starts with the device and the reason ("/dev/ttyS0: Permission denied: it
// belongs to group dialout; join it with ..."). Reads the device's owner,
// group and holders; empty when there is nothing to add.
ROVIKDRIVE_API std::string OpenFailureHint(const std::string& port, const std::string& reason);

// How to lower the latency timer of the USB adapter behind `port`, which holds
// short replies back, as one line starting "lower it to 1 ms ...". Never empty.
ROVIKDRIVE_API std::string LatencyTimerHint(const std::string& port);

}  // namespace RovikSerialWrapper
