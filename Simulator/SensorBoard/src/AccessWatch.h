// The command's accesses to the presented tree, seen through inotify.
#pragma once

#include <map>
#include <string>

#include "SystemFiles.h"

struct inotify_event;

namespace SensorBoardSim {

bool IsHidrawName(const std::string& name);

class AccessWatch {
 public:
  AccessWatch();

  // Watches the entries of `directory`; only those named hidraw* when `hidrawEntriesOnly`.
  void Watch(const std::string& directory, bool hidrawEntriesOnly);
  // Watches the one entry `entry` of `directory`, reported as `reportedPath`.
  void WatchEntry(const std::string& directory, const std::string& entry,
                  const std::string& reportedPath);
  // Readable when events wait.
  int Fd() const { return inotify.Get(); }
  // Lines "O path", "R path", "C path" for the events so far; "X" when some were lost.
  std::string Drain();
  // As Drain, less the first open and the first close of `path`: this
  // process's own, which it knows it just made.
  std::string DrainWithoutOneAccess(const std::string& path);

 private:
  struct Directory {
    std::string path;
    bool hidrawEntriesOnly;
    std::string onlyEntry;     // when not empty, the one entry reported
    std::string reportedPath;  // that entry's path in the reports
  };

  std::string Line(const inotify_event& event) const;

  FileDescriptor inotify;
  std::map<int, Directory> directories;
};

}  // namespace SensorBoardSim
