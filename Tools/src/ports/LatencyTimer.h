// Where a USB serial adapter keeps the timer that holds back short replies.
#pragma once

#include <string>

namespace Rovikctl {

// How to lower the latency timer of the adapter behind `port`, for a message.
std::string LatencyTimerHint(const std::string& port);

}  // namespace Rovikctl
