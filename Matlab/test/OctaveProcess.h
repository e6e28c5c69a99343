// Real octave-cli as a child process, with the build's matlab folder on its path.
#pragma once

#include <chrono>
#include <string>

#include "TestSupport/ChildProcess.h"

namespace RovikDriveOctave {

// Its standard error less Octave's own noise at exit.
using OctaveRun = TestSupport::ChildRun;

// Runs `script` after addpath(folder), in `workingDirectory` when one is given.
OctaveRun RunOctave(const std::string& script, const std::string& folder,
                    const std::string& workingDirectory = {},
                    std::chrono::seconds timeout = std::chrono::seconds(120));

// Text as an Octave single-quoted string literal.
std::string Quoted(const std::string& text);

}  // namespace RovikDriveOctave
