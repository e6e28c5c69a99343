// Counts the heap allocations of every thread of the process. Linking
// CountingAllocator.cpp replaces the global operator new and delete in all
// their forms, so allocations inside the driver's shared library count too.
#pragma once

#include <sys/types.h>

#include <cstdint>

namespace Bench {

// Calls of any operator new so far by the thread with this kernel id.
std::uint64_t AllocationsBy(pid_t thread);

// The calling thread's kernel id.
pid_t ThisThread();

}  // namespace Bench
