// Finds the infrared sensor board among the HID devices and reads its three
// sensors. Free of any host environment: the plug-in and command-line tools
// share it and only differ in how they print; `rovikctl check` asks it where
// the board is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "ProxSense/HidEnumerator.h"

namespace ProxSense {

constexpr std::uint16_t kBoardVendorId = 0xDEEE;
constexpr std::uint16_t kBoardProductId = 0x0302;
constexpr unsigned kMaxInterfaces = 20;  // interfaces examined, indices 0 to 19
// The detail record holding a device path has 256 bytes: a 4-byte size field, the path, its NUL.
constexpr std::size_t kMaxDevicePathLength = 251;  // characters
constexpr char kNoDeviceListMessage[] = "Could not attach to PnP node";

// Where the search's one message goes.
class MessagePrinter {
 public:
  virtual ~MessagePrinter() = default;
  virtual void Print(const char* message) = 0;
};

enum class SearchOutcome {
  kBoardRead,      // the three readings were stored
  kReportNotRead,  // the board was found but no whole report arrived
  kBoardNotFound,  // not among the first interfaces, or the search stopped early
  kNoDeviceList,   // the HID interfaces could not be listed; the message was printed
};

enum class BoardPresence {
  kFound,         // at the location's device path
  kAbsent,        // not among the interfaces the search examines
  kNoDeviceList,  // the HID interfaces could not be listed
};

struct BoardLocation {
  BoardPresence presence = BoardPresence::kAbsent;
  std::string devicePath;  // where the board is, when found
};

// Where the first board is among the interfaces ReadSensors examines, known
// by its numbers (IdentifyDevice) rather than opened, so that a board this
// user may not open is found too; interfaces whose path or numbers cannot be
// learned are passed over. Prints nothing; no device stays open.
BoardLocation LocateBoard(HidEnumerator& hid);

// The board the search found, kept open. The device is closed before the
// list it came from is released.
struct FoundBoard {
  SearchOutcome outcome = SearchOutcome::kBoardNotFound;  // kBoardRead when found
  std::unique_ptr<HidInterfaceList> interfaces;
  std::unique_ptr<HidDevice> device;  // null unless found
};

// The search ReadSensors makes, up to the board's report: the first
// interface whose numbers are the board's, opened (for a stream when
// `forStream`) and kept open. Prints nothing; at most one device is open at
// any time.
FoundBoard FindBoard(HidEnumerator& hid, bool forStream);

// Stores the board's three readings in values[0..2]; leaves them as they were
// unless the report was read. At most one device is open at any time and none
// after the call.
SearchOutcome ReadSensors(double* values, HidEnumerator& hid, MessagePrinter& printer);

}  // namespace ProxSense
