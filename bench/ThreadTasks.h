// The threads of this process as the kernel lists them, and the CPU time each
// has used: a benchmark finds the thread a call started by comparing the lists
// before and after it.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <set>

namespace Bench {

// Kernel thread ids of this process's threads, from /proc/self/task.
std::set<pid_t> ThreadIds();

// The one id in `after` that is not in `before`; empty unless exactly one thread was added.
std::optional<pid_t> AddedThread(const std::set<pid_t>& before, const std::set<pid_t>& after);

// CPU time the thread has used so far, in nanoseconds as the scheduler counts it
// (the first field of /proc/self/task/TID/schedstat); empty when it cannot be read.
std::optional<std::chrono::nanoseconds> CpuTime(pid_t thread);

}  // namespace Bench
