// The command line's description of one simulated board:
//   INDEX:VENDOR:PRODUCT:REPORT[:OPTION]...
// VENDOR and PRODUCT in hexadecimal, REPORT as hexadecimal bytes (what one
// read delivers), OPTION one of unnumbered, no-device-name, unopenable,
// no-attributes, read-fails, silent. Example: 0:DEEE:0302:010A80FF00
#pragma once

#include <string>

#include "SensorBoardSim/HidSandbox.h"

namespace SensorBoardSim {

// False, with `error` saying why, when `text` is not a board description.
bool ParseBoardArgument(const std::string& text, SimulatedBoard& board, std::string& error);

}  // namespace SensorBoardSim
