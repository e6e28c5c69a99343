/*
 * Turns inotify events on the watched directories into text lines, one per open, read or close.
 * Watch and WatchEntry store a filter under each watch descriptor; Drain empties the event queue
 * and has Line look up the descriptor, apply its filter and build the path. Only accesses made
 * after a directory was added are seen.
 */
#include "AccessWatch.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace SensorBoardSim {

namespace {

constexpr char kHidrawName[] = "hidraw";
constexpr std::uint32_t kWatchMask = IN_OPEN | IN_ACCESS | IN_CLOSE_WRITE | IN_CLOSE_NOWRITE;

}  // namespace

// rfind from position 0 can match only at the start: "hidraw0" passes, "xhidraw0" does not.
bool IsHidrawName(const std::string& name) { return name.rfind(kHidrawName, 0) == 0; }

// Non-blocking, because Drain reads until nothing is left and would otherwise hang on its last
// read.
AccessWatch::AccessWatch() : inotify(inotify_init1(IN_CLOEXEC | IN_NONBLOCK)) {
  if (inotify.Get() < 0) {
    throw SystemError("inotify_init1");
  }
}

void AccessWatch::Watch(const std::string& directory, bool hidrawEntriesOnly) {
  const int watch = inotify_add_watch(inotify.Get(), directory.c_str(), kWatchMask);
  if (watch < 0) {
    throw SystemError("inotify_add_watch " + directory);
  }
  // inotify gives the same descriptor for a directory already watched, so a second call for it
  // replaces the first filter.
  directories[watch] = {directory, hidrawEntriesOnly, {}, {}};
}

void AccessWatch::WatchEntry(const std::string& directory, const std::string& entry,
                             const std::string& reportedPath) {
  const int watch = inotify_add_watch(inotify.Get(), directory.c_str(), kWatchMask);
  if (watch < 0) {
    throw SystemError("inotify_add_watch " + directory);
  }
  directories[watch] = {directory, false, entry, reportedPath};
}

std::string AccessWatch::Drain() {
  std::string lines;
  // Events are read in place, so the buffer needs their alignment.
  alignas(inotify_event) char buffer[16384];
  for (;;) {
    const ssize_t count = read(inotify.Get(), buffer, sizeof buffer);
    if (count < 0 && errno == EINTR) {
      continue;
    }
    if (count <= 0) {
      return lines;
    }
    for (ssize_t offset = 0; offset < count;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
      // `len` includes the padding after the name, so this lands on the next event: a 16-byte
      // header with a `len` of 16 advances by 32.
      offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      lines += Line(*event);
    }
  }
}

std::string AccessWatch::DrainWithoutOneAccess(const std::string& path) {
  std::string lines = Drain();
  for (const char* kind : {"O ", "C "}) {
    // The newline is part of the comparison, so the path /dev/hidraw1 does not match a line for
    // /dev/hidraw10.
    const std::string line = kind + path + "\n";
    for (std::size_t at = 0; at < lines.size(); at = lines.find('\n', at) + 1) {
      if (lines.compare(at, line.size(), line) == 0) {
        lines.erase(at, line.size());
        break;
      }
    }
  }
  return lines;
}

std::string AccessWatch::Line(const inotify_event& event) const {
  // Must come before the lookup: an overflow event belongs to no watch and carries the descriptor
  // -1.
  if (event.mask & IN_Q_OVERFLOW) {
    return "X\n";
  }
  const auto found = directories.find(event.wd);
  if (found == directories.end()) {
    return "";
  }
  const std::string name = event.len > 0 ? std::string(event.name) : std::string();
  // Events on the directory itself have no name, so they are dropped here too.
  if (!found->second.onlyEntry.empty() && name != found->second.onlyEntry) {
    return "";
  }
  // A watched subdirectory reports its own opens; its parent's copy would repeat them.
  if (!name.empty() && (event.mask & IN_ISDIR) && !found->second.hidrawEntriesOnly) {
    return "";
  }
  if (found->second.hidrawEntriesOnly && !IsHidrawName(name)) {
    return "";
  }
  const std::string path = !found->second.onlyEntry.empty() ? found->second.reportedPath
                           : name.empty()                   ? found->second.path
                                                            : found->second.path + "/" + name;
  if (event.mask & IN_OPEN) {
    return "O " + path + "\n";
  }
  if (event.mask & IN_ACCESS) {
    return "R " + path + "\n";
  }
  if (event.mask & (IN_CLOSE_WRITE | IN_CLOSE_NOWRITE)) {
    return "C " + path + "\n";
  }
  // Reached by events the kernel sends unasked, such as IN_IGNORED when a watch ends.
  return "";
}

}  // namespace SensorBoardSim
