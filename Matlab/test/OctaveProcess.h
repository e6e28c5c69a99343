// Real octave-cli as a child process, with the build's matlab folder on its path.
#pragma once

#include <chrono>
#include <ostream>
#include <string>

namespace RovikDriveOctave {

struct OctaveRun {
  int exitStatus = -1;  // the exit code, 128 + the signal that ended it, or -1 when it hung
  std::string output;   // standard output
  std::string errors;   // standard error, less Octave's own noise at exit
};

std::ostream& operator<<(std::ostream& out, const OctaveRun& run);

// Runs `script` after addpath(folder), in `workingDirectory` when one is given.
OctaveRun RunOctave(const std::string& script, const std::string& folder,
                    const std::string& workingDirectory = {},
                    std::chrono::seconds timeout = std::chrono::seconds(120));

// Text as an Octave single-quoted string literal.
std::string Quoted(const std::string& text);

}  // namespace RovikDriveOctave
