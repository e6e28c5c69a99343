// Simulated sensor boards for programs that look for HID devices through the
// kernel's hidraw class. A command runs in a private mount namespace in which
// /sys/class/hidraw and /dev/hidraw* show exactly the boards described here,
// so the program under test needs no change. Works unprivileged through a user
// namespace. Written from the sysfs layout and the report format alone.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace SensorBoardSim {

enum class BoardFault {
  kNone,
  kNoDeviceName,  // the class device's uevent names no device node
  kCannotOpen,    // the device node is a directory, which cannot be opened for writing
  kNoAttributes,  // the HID device's uevent carries no HID_ID
  kReadFails,     // the device node delivers nothing
  kSilent,        // the device node opens but never sends a report
};

struct SimulatedBoard {
  unsigned index = 0;  // appears as hidraw<index>
  std::uint16_t vendorId = 0;
  std::uint16_t productId = 0;
  // The report descriptor declares a Report ID, namely report[0].
  bool numberedReports = true;
  // What one read of the device node delivers, once every report interval;
  // hidraw leaves out the report number of devices that do not number their
  // reports. A board without a report has a node that reads as empty.
  std::vector<std::uint8_t> report;
  BoardFault fault = BoardFault::kNone;
};

struct FileAccess {
  enum class Kind { kOpened, kRead, kClosed };
  Kind kind = Kind::kOpened;
  std::string path;
};

struct SandboxOptions {
  // False: there is no /sys/class/hidraw at all, as on a system without HID support.
  bool hidClassPresent = true;
  // False: the command writes to this process's standard output and error.
  bool captureOutput = true;
  // How often each board sends its report; a read waits for the next one.
  unsigned reportIntervalMs = 20;
  // When not empty, a Unix socket at this path takes one command a line while
  // the command runs, answering "ok" or "error WHY":
  //   remove INDEX   the board goes away, as unplugged: its files vanish and
  //                  readers holding its node see it hang up
  //   add INDEX      a removed board comes back as it was described
  std::string controlSocket;
};

struct SandboxRun {
  int exitStatus = -1;  // the command's exit code, or 128 + the signal that ended it
  std::string output;   // captured standard output
  std::string errors;   // captured standard error
  // Every open, read and close of a file of the presented tree
  // (/sys/class/hidraw and /dev/hidraw*), in the order they happened; of a
  // node that streams reports, which is a terminal, the opens and closes
  // alone, as the kernel does not report reads of terminals.
  std::vector<FileAccess> accesses;
};

// Runs `command` (looked up in PATH) among `boards` and waits for it.
// Throws std::runtime_error when the namespace cannot be set up.
SandboxRun RunAmongBoards(const std::vector<SimulatedBoard>& boards,
                          const std::vector<std::string>& command,
                          const SandboxOptions& options = {});

// "opened /dev/hidraw0", for messages.
std::string Describe(const FileAccess& access);

}  // namespace SensorBoardSim
