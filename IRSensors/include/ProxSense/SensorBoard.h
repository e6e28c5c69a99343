// The infrared sensor board as a stream: found once, kept open, read many
// times, each read bounded in time. It finds the board as the plug-in does
// (vendor DEEE, product 0302, among the first 20 HID interfaces) and prints
// nothing: every outcome is a value. One thread at a time may use an object.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "ProxSense/Export.h"

namespace ProxSense {

enum class BoardStatus {
  Ok,        // the board is open; after Read, the readings are fresh
  TimedOut,  // the board is open but sent no whole report in time
  Gone,      // the board went away during this read; it is closed now
  NotFound,  // no board among the interfaces searched, or none open to read
};

class PROXSENSE_API SensorBoard {
 public:
  // Opens nothing yet.
  SensorBoard();
  // Closes the board if it is open.
  ~SensorBoard();
  // Takes over `other`'s board; `other` may then only be destroyed or assigned to.
  SensorBoard(SensorBoard&& other) noexcept;
  SensorBoard& operator=(SensorBoard&& other) noexcept;
  SensorBoard(const SensorBoard&) = delete;
  SensorBoard& operator=(const SensorBoard&) = delete;

  // Searches for the board and keeps it open: Ok or NotFound. A board open before is closed first.
  BoardStatus Open();
  // Waits at most `timeoutMs` milliseconds for the board's next report and
  // stores its three readings (0 to 255), leaving them as they were unless Ok.
  // Gone once when the board goes away; after that NotFound until Open finds
  // it again, or, with SetReopen(true), until a Read finds it by itself.
  BoardStatus Read(std::array<std::uint8_t, 3>& readings, std::uint32_t timeoutMs);
  // Whether Read searches for the board again when none is open (default false).
  void SetReopen(bool reopen);
  // Whether a board is open now.
  bool IsOpen() const;
  // Closes the board; Read then gives NotFound unless it reopens by itself.
  void Close();

 private:
  struct State;
  std::unique_ptr<State> state;
};

}  // namespace ProxSense
