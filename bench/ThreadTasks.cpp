/*
 * Reads thread ids and CPU times from procfs: take ThreadIds before and after a call, give both to
 * AddedThread, and pass the id it finds to CpuTime.
 */
#include "ThreadTasks.h"

#include <dirent.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

namespace Bench {

std::set<pid_t> ThreadIds() {
  std::set<pid_t> ids;
  const std::unique_ptr<DIR, int (*)(DIR*)> tasks(opendir("/proc/self/task"), closedir);
  if (!tasks) return ids;
  while (const dirent* entry = readdir(tasks.get())) {
    char* end = nullptr;
    const long id = std::strtol(entry->d_name, &end, 10);
    // Skips "." and "..", which are not numbers; an id counts only if strtol consumed the whole
    // name.
    if (end != entry->d_name && *end == '\0') ids.insert(static_cast<pid_t>(id));
  }
  return ids;
}

std::optional<pid_t> AddedThread(const std::set<pid_t>& before, const std::set<pid_t>& after) {
  std::optional<pid_t> added;
  for (const pid_t id : after) {
    if (before.count(id) != 0) continue;
    // From {10} to {10, 12, 15}, the second new id, 15, makes the answer ambiguous.
    if (added) return std::nullopt;
    added = id;
  }
  return added;
}

std::optional<std::chrono::nanoseconds> CpuTime(pid_t thread) {
  std::ifstream schedstat("/proc/self/task/" + std::to_string(thread) + "/schedstat");
  long long nanoseconds = 0;
  if (!(schedstat >> nanoseconds)) return std::nullopt;
  return std::chrono::nanoseconds(nanoseconds);
}

}  // namespace Bench
