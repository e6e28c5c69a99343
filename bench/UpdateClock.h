// What rovikd's latency benchmarks share: when the simulated controller
// received each Move's last packet, and the statistics of the delays and of
// the periods between messages.
#pragma once

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "RcmSim/SimulatedRcm.h"

namespace Bench {

using Clock = std::chrono::steady_clock;

inline double Ms(Clock::duration span) {
  return std::chrono::duration<double, std::milli>(span).count();
}

// The value below which `fraction` of `values` lie, the nearest one taken.
inline double Percentile(std::vector<double> values, double fraction) {
  std::sort(values.begin(), values.end());
  const auto at = static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1) + 0.5);
  return values[at];
}

// The moments the simulator received each Move's last packet, as they come.
class UpdateClock {
 public:
  // Options for the simulator whose packets are to be watched.
  RcmSim::Options Options() {
    RcmSim::Options options;
    options.trace = [this](const std::string& line) {
      // "rx 00 e6 00 1a": a packet received, in hex; its fourth byte is the opcode.
      if (line.rfind("rx ", 0) != 0 || line.size() < 14) return;
      if (std::stoul(line.substr(12, 2), nullptr, 16) != kUpdate) return;
      std::lock_guard<std::mutex> hold(lock);
      ++updates;
      last = Clock::now();
      changed.notify_all();
    };
    return options;
  }
  std::size_t Count() {
    std::lock_guard<std::mutex> hold(lock);
    return updates;
  }
  // When the update packet number `count` came; none within 5 s.
  std::optional<Clock::time_point> WaitFor(std::size_t count) {
    std::unique_lock<std::mutex> hold(lock);
    if (!changed.wait_for(hold, std::chrono::seconds(5), [&] { return updates >= count; })) {
      return std::nullopt;
    }
    return last;
  }

 private:
  static constexpr std::uint8_t kUpdate = 0x1A;  // the opcode that ends a Move

  std::mutex lock;
  std::condition_variable changed;
  std::size_t updates = 0;
  Clock::time_point last;
};

// How long one command took from its write by `send()` to the simulator
// receiving the last packet of the Move it causes, in milliseconds.
template <typename Send>
double MoveLatency(UpdateClock& updates, Send send) {
  // A Move updates the left axis, then the right: its second update ends it.
  const std::size_t target = updates.Count() + 2;
  const auto written = Clock::now();
  send();
  const auto received = updates.WaitFor(target);
  if (!received) throw std::runtime_error("a command did not reach the simulator");
  return Ms(*received - written);
}

// MoveLatency for each of `commands` commands, 20 ms apart. `make(i)` builds
// command number i and `send` writes it; only the write and what follows are timed.
template <typename Make, typename Send>
std::vector<double> MoveLatencies(UpdateClock& updates, int commands, Make make, Send send) {
  std::vector<double> latencies;
  for (int i = 0; i < commands; ++i) {
    const auto command = make(i);
    latencies.push_back(MoveLatency(updates, [&] { send(command); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return latencies;
}

// The times between successive arrivals, in milliseconds.
inline std::vector<double> Periods(const std::vector<Clock::time_point>& arrivals) {
  std::vector<double> periods;
  for (std::size_t i = 1; i < arrivals.size(); ++i) {
    periods.push_back(Ms(arrivals[i] - arrivals[i - 1]));
  }
  return periods;
}

struct Spread {
  double mean = 0, deviation = 0;  // the standard deviation of the whole population
};

inline Spread MeanAndDeviation(const std::vector<double>& values) {
  double mean = 0, square = 0;
  for (const double value : values) mean += value / static_cast<double>(values.size());
  for (const double value : values) {
    square += (value - mean) * (value - mean) / static_cast<double>(values.size());
  }
  return {mean, std::sqrt(square)};
}

}  // namespace Bench
