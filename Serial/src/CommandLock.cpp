#include "Mutex.h"

namespace RovikSerialWrapper {

Mutex commandLock;

}  // namespace RovikSerialWrapper
