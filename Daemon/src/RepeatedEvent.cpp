#include "RepeatedEvent.h"

namespace Rovikd {

bool RepeatedEvent::Add(Clock::time_point now) {
  // Counted ones whose summary is late still go into it, so that none is
  // said twice and none is lost.
  if (lastLine && (now - *lastLine < interval || counted > 0)) {
    ++counted;
    return false;
  }
  lastLine = now;
  return true;
}

std::optional<RepeatedEvent::Clock::time_point> RepeatedEvent::Due() const {
  if (counted == 0) return std::nullopt;
  return *lastLine + interval;
}

RepeatedEvent::Summary RepeatedEvent::Take(Clock::time_point now) {
  if (counted == 0 || now - *lastLine < interval) return {};
  return Flush(now);
}

RepeatedEvent::Summary RepeatedEvent::Flush(Clock::time_point now) {
  if (counted == 0) return {};
  const Summary summary{counted, now - *lastLine};
  lastLine = now;
  counted = 0;
  return summary;
}

}  // namespace Rovikd
