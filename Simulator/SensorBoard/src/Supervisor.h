// The supervising process of a sandbox. It is this program started afresh
// with one variable in its environment; a constructor takes that branch
// before main() runs.
#pragma once

#include <string>

namespace SensorBoardSim {

// "NAME=VALUE" that makes this program, started again, supervise the request
// read from `requestFd` and report on `reportFd`; the command's output goes
// to `outputFd` and `errorFd` unless they are -1.
std::string SupervisorVariable(int requestFd, int reportFd, int outputFd, int errorFd);

}  // namespace SensorBoardSim
