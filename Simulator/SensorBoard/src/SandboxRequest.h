// The text that passes between the sandbox and its supervising process: the
// request (boards, options, command) and the report (the command's status and
// its accesses to the tree), as pure functions.
#pragma once

#include <string>
#include <vector>

#include "SensorBoardSim/HidSandbox.h"

namespace SensorBoardSim {

struct Request {
  std::vector<SimulatedBoard> boards;
  std::vector<std::string> command;
  SandboxOptions options;
};

// NUL-terminated fields: whether the class directory is present, the report
// interval, the control socket, the number of boards, one field per board,
// then the command's arguments.
std::string EncodeRequest(const std::vector<SimulatedBoard>& boards,
                          const std::vector<std::string>& command, const SandboxOptions& options);
// Throws std::runtime_error for a request cut off or a board that does not parse.
Request DecodeRequest(const std::string& text);
// Lines "S status", "O path", "R path", "C path" into `run`; "E why", "X" (lost
// accesses) or no status throw std::runtime_error.
void ParseReport(const std::string& report, SandboxRun& run);

}  // namespace SensorBoardSim
