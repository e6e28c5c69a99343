/*
 * Wraps a Win32 critical section: the thread that holds it may enter again without blocking, and
 * must leave as often as it entered.
 */
#include "Mutex.h"

#include <windows.h>

namespace RovikSerialWrapper {

struct Mutex::Native {
  CRITICAL_SECTION section;
};

Mutex::Mutex() : native(std::make_unique<Native>()) { InitializeCriticalSection(&native->section); }

Mutex::~Mutex() { DeleteCriticalSection(&native->section); }

void Mutex::Enter() { EnterCriticalSection(&native->section); }

void Mutex::Leave() { LeaveCriticalSection(&native->section); }

}  // namespace RovikSerialWrapper
