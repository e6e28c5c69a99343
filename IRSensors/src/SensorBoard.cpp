/*
 * Keeps the board FindBoard opened between reads, so that a stream of reports needs only one
 * search. Read closes a board that went away, and a later Read searches again if reopening is set.
 * A moved-from object has a null state, which IsOpen and Close allow for.
 */
#include "ProxSense/SensorBoard.h"

#include <chrono>
#include <memory>
#include <utility>

#include "ProxSense/BoardSearch.h"
#include "ProxSense/HidEnumerator.h"

namespace ProxSense {

struct SensorBoard::State {
  std::unique_ptr<HidEnumerator> hid = CreatePlatformHidEnumerator();
  FoundBoard board;
  bool reopen = false;
};

SensorBoard::SensorBoard() : state(std::make_unique<State>()) {}
SensorBoard::~SensorBoard() = default;
SensorBoard::SensorBoard(SensorBoard&& other) noexcept = default;
SensorBoard& SensorBoard::operator=(SensorBoard&& other) noexcept = default;

BoardStatus SensorBoard::Open() {
  // Assigning over an open board would release its old list before its device, as FoundBoard's
  // members are assigned in declaration order.
  Close();
  state->board = FindBoard(*state->hid, true);
  if (!state->board.device) {
    // A failed search may still hold the interface list; this releases it.
    Close();
    return BoardStatus::NotFound;
  }
  return BoardStatus::Ok;
}

BoardStatus SensorBoard::Read(std::array<std::uint8_t, 3>& readings, std::uint32_t timeoutMs) {
  const auto start = std::chrono::steady_clock::now();
  if (!IsOpen() && (!state->reopen || Open() != BoardStatus::Ok)) {
    return BoardStatus::NotFound;
  }
  // The search counts against the caller's time.
  const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::steady_clock::now() - start)
                         .count();
  // With a limit of 100 ms, a 30 ms search leaves 70; one of 120 ms leaves 0 instead of wrapping
  // round to a huge unsigned wait.
  const std::uint32_t left = spent >= timeoutMs ? 0 : timeoutMs - static_cast<std::uint32_t>(spent);
  InputReport report{};
  switch (state->board.device->ReadInputReportWithin(report, left)) {
    case TimedRead::kReport:
      readings = {report[1], report[2], report[3]};
      return BoardStatus::Ok;
    case TimedRead::kTimedOut:
      return BoardStatus::TimedOut;
    case TimedRead::kGone:
      break;
  }
  Close();
  return BoardStatus::Gone;
}

void SensorBoard::SetReopen(bool reopen) { state->reopen = reopen; }

bool SensorBoard::IsOpen() const { return state && state->board.device != nullptr; }

void SensorBoard::Close() {
  if (state) {
    // The device goes first because it came from the list.
    state->board.device.reset();
    state->board.interfaces.reset();
  }
}

}  // namespace ProxSense
