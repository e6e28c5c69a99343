// The private mount namespace the command runs in, and the tree of
// simulated boards laid in it.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "AccessWatch.h"
#include "ReportStream.h"
#include "SensorBoardSim/HidSandbox.h"

namespace SensorBoardSim {

// A private mount namespace whose mounts never reach the rest of the system.
void EnterPrivateMountNamespace();

// The presented /sys/class/hidraw and /dev/hidraw*, with boards taken away
// and brought back while the command runs.
class BoardTree {
 public:
  // Covers /sys/class and /dev, lays `boards` in them and has `watch` follow the new entries.
  BoardTree(const std::vector<SimulatedBoard>& boards, const SandboxOptions& options,
            AccessWatch& watch);
  ~BoardTree();
  BoardTree(const BoardTree&) = delete;
  BoardTree& operator=(const BoardTree&) = delete;

  // One report from every present board that streams them and is not
  // silent; the watch's lines so far are added to `accesses` when it is drained.
  void SendReports(std::string& accesses);
  // Takes the board at `index` away, as unplugging it would; "" or why not.
  std::string Remove(unsigned index);
  // Brings back a board Remove took away; "" or why not.
  std::string Add(unsigned index);

 private:
  struct Laid {
    SimulatedBoard board;
    std::unique_ptr<ReportStream> stream;  // null for a node that streams nothing
  };

  void Lay(const SimulatedBoard& board);
  void WatchClassEntry(unsigned index);

  AccessWatch& watch;
  std::map<unsigned, Laid> present;
  std::map<unsigned, SimulatedBoard> removed;
};

}  // namespace SensorBoardSim
