/*
 * Threads draw numbered turns and pass in that order; Leave must wake all waiters, since only one
 * matches serving.
 */
#include "TurnLock.h"

namespace RovikSerialWrapper {

void TurnLock::Enter() {
  {
    std::unique_lock<std::mutex> hold(turns);
    const std::uint64_t mine = nextTurn++;
    turnChanged.wait(hold, [&] { return serving == mine; });
  }
  lock.Enter();
}

void TurnLock::Leave() {
  lock.Leave();
  {
    std::lock_guard<std::mutex> hold(turns);
    ++serving;
  }
  turnChanged.notify_all();
}

}  // namespace RovikSerialWrapper
