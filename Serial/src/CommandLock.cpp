#include "CommandLock.h"

namespace RovikSerialWrapper {

// In this order, so that the turns are built around a lock that exists.
Mutex commandLock;
TurnLock commandTurns{commandLock};

}  // namespace RovikSerialWrapper
