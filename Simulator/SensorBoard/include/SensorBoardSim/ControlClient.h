// The client's side of hid-sim's control socket, for tests that remove and
// add boards while a program runs among them.
#pragma once

#include <string>

namespace SensorBoardSim {

// Sends one command line ("remove 0") to the control socket at `socketPath`
// and returns the reply without its newline: "ok", "error WHY", or "" when
// the socket cannot be reached.
std::string SendControl(const std::string& socketPath, const std::string& line);

}  // namespace SensorBoardSim
