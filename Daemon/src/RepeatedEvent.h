// An event that may come many times a second (a stream of commands that
// cannot be taken, a flood of connections): the log says the first at once,
// and the ones after it at most once an interval, as a count.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

namespace Rovikd {

class RepeatedEvent {
 public:
  using Clock = std::chrono::steady_clock;

  explicit RepeatedEvent(Clock::duration every) : interval(every) {}

  // One more at `now`: true when it is to be logged whole, false when it is
  // counted for the next summary (it came within the interval of the last line).
  bool Add(Clock::time_point now);

  // When the summary of those counted is due; none while none are counted.
  std::optional<Clock::time_point> Due() const;

  struct Summary {
    std::uint64_t count = 0;  // 0: nothing to log
    Clock::duration span{};   // since the last line about them
  };
  // Those counted, once their summary is due by `now`; the next ones are then
  // counted against this summary's line.
  Summary Take(Clock::time_point now);
  // Those counted, due or not: for the last line before the log ends.
  Summary Flush(Clock::time_point now);

 private:
  Clock::duration interval;
  std::optional<Clock::time_point> lastLine;
  std::uint64_t counted = 0;
};

}  // namespace Rovikd
