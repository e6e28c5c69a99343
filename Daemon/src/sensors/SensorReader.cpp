/*
 * Reads the sensor board on a thread of its own and hands each good reading to the listeners. Run
 * waits until a reading is due, reads, records the outcome under lock, then calls the listeners
 * under deliveryLock. It does not hold the two mutexes together, so a listener may ask for Latest
 * or Health. Those two return copies of the recorded state.
 */
#include "SensorReader.h"

#include <algorithm>

#include "ProxSense/SensorBoard.h"

namespace Rovikd {

namespace {

using namespace std::chrono_literals;

constexpr std::uint32_t kReportWaitMs = 500;  // longer without a report: the board is silent
constexpr auto kLookAgain = 500ms;            // between searches while there is no board
constexpr auto kRateWindow = 2s;

}  // namespace

SensorReader::SensorReader(double readingRate, Log& daemonLog, std::string robotName)
    : rate(readingRate), log(daemonLog), robot(std::move(robotName)) {
  // Started in the body, once every member is initialised, since Run uses them at once.
  thread = std::thread([this] { Run(); });
}

SensorReader::~SensorReader() { Stop(); }

// A read or delivery under way finishes before the join returns. A listener must not call this:
// the thread cannot join itself.
void SensorReader::Stop() {
  {
    // Set under the mutex that Run waits with, so the change cannot slip in between its check and
    // its sleep and lose the wake-up.
    std::lock_guard<std::mutex> hold(lock);
    stopping = true;
  }
  wake.notify_all();
  if (thread.joinable()) thread.join();
}

// Waits for a delivery under way. A listener must not call this, as its thread already holds
// deliveryLock. Numbers start at 1.
std::uint64_t SensorReader::AddListener(Callback callback) {
  std::lock_guard<std::mutex> hold(deliveryLock);
  listeners.emplace_back(++lastListener, std::move(callback));
  return lastListener;
}

void SensorReader::RemoveListener(std::uint64_t id) {
  std::lock_guard<std::mutex> hold(deliveryLock);
  listeners.erase(std::remove_if(listeners.begin(), listeners.end(),
                                 [id](const auto& entry) { return entry.first == id; }),
                  listeners.end());
}

std::optional<SensorReading> SensorReader::Latest() const {
  std::lock_guard<std::mutex> hold(lock);
  return latest;
}

SensorHealth SensorReader::Health() const {
  std::lock_guard<std::mutex> hold(lock);
  SensorHealth health;
  health.readings = readings;
  health.timeouts = timeouts;
  health.losses = losses;
  health.configuredRate = rate;
  const auto now = std::chrono::steady_clock::now();
  // Counted against the present time because Run drops old entries just when a reading succeeds;
  // this way the rate sinks to 0 during silence. 40 readings in the window give 20 a second.
  health.rate =
      static_cast<double>(std::count_if(recent.begin(), recent.end(),
                                        [&](auto at) { return now - at <= kRateWindow; })) /
      std::chrono::duration<double>(kRateWindow).count();
  switch (state) {
    case State::Reading:
      health.level = LinkLevel::Ok;
      health.summary = "reading";
      break;
    case State::Starting:
      health.level = LinkLevel::Warn;
      health.summary = "waiting for the first report";
      break;
    case State::Silent:
      health.level = LinkLevel::Warn;
      health.summary = "no report for 0.5 s";
      break;
    case State::Gone:
      health.level = LinkLevel::Error;
      health.summary = "the sensor board went away; looking for it";
      break;
    case State::Absent:
      health.level = LinkLevel::Error;
      health.summary = "no sensor board (USB vendor DEEE, product 0302) among the HID devices";
      break;
  }
  return health;
}

// The caller holds lock. Returning when nothing changes keeps repeated failures from logging a
// line each.
void SensorReader::Enter(State next) {
  if (next == state) return;
  const State before = state;
  state = next;
  switch (next) {
    case State::Reading:
      log.Line(robot, before == State::Silent     ? "sensor board: reports again"
                      : before == State::Gone     ? "sensor board: back, reading"
                      : before == State::Starting ? "sensor board: reading"
                                                  : "sensor board: found, reading");
      break;
    case State::Silent:
      log.Line(robot, "sensor board: no report for 0.5 s");
      break;
    case State::Gone:
      log.Line(robot, "sensor board: went away; looking for it");
      break;
    case State::Absent:
      if (before != State::Gone) {
        log.Line(robot, "sensor board: none found (USB vendor DEEE, product 0302); looking for it");
      }
      break;
    case State::Starting:
      break;
  }
}

void SensorReader::Run() {
  ProxSense::SensorBoard board;
  board.SetReopen(true);
  const auto period = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      std::chrono::duration<double>(1.0 / rate));
  // Due at once, so the first read does not wait out a period.
  auto due = std::chrono::steady_clock::now();
  std::uint64_t sequence = 0;
  for (;;) {
    {
      std::unique_lock<std::mutex> hold(lock);
      // True means stopping, even when the due time has passed already; otherwise the wait ends at
      // the due time.
      if (wake.wait_until(hold, due, [this] { return stopping; })) return;
    }
    std::array<std::uint8_t, 3> values{};
    // Read without holding lock, so Latest, Health and Stop's flag need not wait for the board.
    const ProxSense::BoardStatus status = board.Read(values, kReportWaitMs);
    const auto now = std::chrono::steady_clock::now();
    // A reading due while the board was away is not made up for later.
    due = std::max(due + period, now);
    std::optional<SensorReading> fresh;
    {
      std::lock_guard<std::mutex> hold(lock);
      switch (status) {
        case ProxSense::BoardStatus::Ok:
          Enter(State::Reading);
          // The sequence moves on with good readings alone, so a timeout or loss leaves no gap in
          // the numbers.
          latest = SensorReading{++sequence, std::chrono::system_clock::now(), values};
          fresh = latest;
          ++readings;
          recent.push_back(now);
          // Entries are oldest first, so everything before the first one inside the window can go.
          // The one just added is inside it, which keeps the list from emptying here.
          recent.erase(recent.begin(), std::find_if(recent.begin(), recent.end(), [&](auto at) {
                         return now - at <= kRateWindow;
                       }));
          break;
        case ProxSense::BoardStatus::TimedOut:
          ++timeouts;
          // Cleared so that Latest does not pass off an old reading as current.
          latest.reset();
          Enter(State::Silent);
          break;
        case ProxSense::BoardStatus::Gone:
          ++losses;
          latest.reset();
          Enter(State::Gone);
          break;
        case ProxSense::BoardStatus::NotFound:
          latest.reset();
          // A board that was lost stays Gone while searches fail, so Health keeps saying it went
          // away and its return is logged as "back" rather than "found".
          Enter(state == State::Gone ? State::Gone : State::Absent);
          // Replaces the due time set above, so the search keeps its own pace whatever the reading
          // rate.
          due = now + kLookAgain;
          break;
      }
    }
    if (fresh) {
      // Held for the whole round of calls, which is what lets RemoveListener promise that the
      // callback is no longer running. A slow listener delays the next read.
      std::lock_guard<std::mutex> hold(deliveryLock);
      for (const auto& listener : listeners) listener.second(*fresh);
    }
  }
}

}  // namespace Rovikd
