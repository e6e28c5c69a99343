// rovikd's sensor board: read at a rate on a thread of its own, apart from
// the robot's core, so that nothing the board does (silence, unplugging)
// reaches odom or cmd_vel. A board that is not there at start, or goes, is
// looked for again; the front ends only ever see fresh readings.
#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "LinkLevel.h"
#include "Log.h"

namespace Rovikd {

constexpr char kSensorDiagnosticsName[] = "rovikd: sensor board";

struct SensorReading {
  std::uint64_t sequence = 0;                   // 1 for the first, then counting up
  std::chrono::system_clock::time_point stamp;  // when its report came
  std::array<std::uint8_t, 3> values{};         // the board's three readings, 0 to 255
};

struct SensorHealth {
  LinkLevel level = LinkLevel::Error;
  std::string summary;         // why the level is what it is
  std::uint64_t readings = 0;  // since start
  std::uint64_t timeouts = 0;  // reads without a report in time
  std::uint64_t losses = 0;    // times the board went away
  double rate = 0.0;           // readings a second over the last two seconds
  double configuredRate = 0.0;
};

// The board's behaviour, apart from the thread, so that tests and the
// front ends share one reading of it.
class SensorReader {
 public:
  using Callback = std::function<void(const SensorReading&)>;

  // Starts reading `rate` times a second, logging its changes as `robot`'s.
  SensorReader(double rate, Log& log, std::string robot);
  // Stop() if it was not called.
  ~SensorReader();
  SensorReader(const SensorReader&) = delete;
  SensorReader& operator=(const SensorReader&) = delete;

  // Calls `callback` with each reading, on the reader's thread; returns a
  // number for RemoveListener.
  std::uint64_t AddListener(Callback callback);
  // Returns once the callback is not running and will not be called again;
  // never call it from the callback.
  void RemoveListener(std::uint64_t id);

  // The latest reading while the board sends them; none while it is silent or gone.
  std::optional<SensorReading> Latest() const;
  SensorHealth Health() const;
  double Rate() const { return rate; }

  // Ends the readings; returns once the thread is gone. Safe to repeat.
  void Stop();

 private:
  enum class State { Starting, Reading, Silent, Gone, Absent };

  void Run();
  void Enter(State next);  // under lock: the state, and its log line when it changed

  const double rate;
  Log& log;
  const std::string robot;

  mutable std::mutex lock;
  std::condition_variable wake;
  bool stopping = false;
  State state = State::Starting;
  std::optional<SensorReading> latest;
  std::uint64_t readings = 0, timeouts = 0, losses = 0;
  std::vector<std::chrono::steady_clock::time_point> recent;  // of the last two seconds

  std::mutex deliveryLock;  // held while callbacks run
  std::vector<std::pair<std::uint64_t, Callback>> listeners;
  std::uint64_t lastListener = 0;

  std::thread thread;
};

}  // namespace Rovikd
