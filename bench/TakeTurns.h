// Two ways of making the same call, timed against each other: they take turns
// call by call, so whatever the machine does meanwhile falls on both alike.
#pragma once

#include <array>
#include <chrono>

namespace Bench {

// What the calls of side 0 and of side 1 took, each in total.
using TurnTimes = std::array<std::chrono::steady_clock::duration, 2>;

// `calls` rounds in which each side makes its call once: `prepare(side)`
// untimed, then `call(side)` timed.
template <typename Prepare, typename Call>
TurnTimes TakeTurns(int calls, Prepare prepare, Call call) {
  TurnTimes spent{};
  for (int i = 0; i < calls; ++i) {
    for (int turn = 0; turn < 2; ++turn) {
      // Alternating who goes first cancels what the order itself costs.
      const int side = (i + turn) % 2;
      prepare(side);
      const auto begin = std::chrono::steady_clock::now();
      call(side);
      spent[side] += std::chrono::steady_clock::now() - begin;
    }
  }
  return spent;
}

template <typename Call>
TurnTimes TakeTurns(int calls, Call call) {
  return TakeTurns(
      calls, [](int) {}, call);
}

}  // namespace Bench
