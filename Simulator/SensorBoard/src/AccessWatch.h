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
  // Lines "O path", "R path", "C path" for the events so far; "X" when some were lost.
  std::string Drain();

 private:
  struct Directory {
    std::string path;
    bool hidrawEntriesOnly;
  };

  std::string Line(const inotify_event& event) const;

  FileDescriptor inotify;
  std::map<int, Directory> directories;
};

}  // namespace SensorBoardSim
