#include "CommandLock.h"

namespace RovikSerialWrapper {

Mutex commandLock;

}  // namespace RovikSerialWrapper
