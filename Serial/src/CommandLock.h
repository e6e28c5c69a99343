#pragma once

#include "Mutex.h"
#include "TurnLock.h"

namespace RovikSerialWrapper {

// Every command/reply exchange in the process holds this lock, whatever port it
// uses, so exchanges never interleave (unless an object has its own: see
// SetOwnLock). Constructed at load, destroyed at unload.
extern Mutex commandLock;
// The way exchanges take commandLock: in the order they asked for it.
extern TurnLock commandTurns;

}  // namespace RovikSerialWrapper
