// The private mount namespace the command runs in, and the tree of
// simulated boards laid in it.
#pragma once

#include <vector>

#include "AccessWatch.h"
#include "SensorBoardSim/HidSandbox.h"

namespace SensorBoardSim {

// A private mount namespace whose mounts never reach the rest of the system.
void EnterPrivateMountNamespace();

// Covers /sys/class and /dev, lays `boards` in them and has `watch` follow the new entries.
void LayTree(const std::vector<SimulatedBoard>& boards, const SandboxOptions& options,
             AccessWatch& watch);

}  // namespace SensorBoardSim
