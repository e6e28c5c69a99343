#include "OctaveProcess.h"

#include <cstring>
#include <utility>

namespace RovikDriveOctave {

namespace {

// Octave 7 prints this at exit once a classdef object has lived, whatever the
// script did; it changes nothing, not even the exit status.
constexpr char kExitNoise[] =
    "error: ignoring const execution_exception& while preparing to exit\n";

std::string WithoutExitNoise(std::string errors) {
  for (std::size_t at; (at = errors.find(kExitNoise)) != std::string::npos;) {
    errors.erase(at, sizeof kExitNoise - 1);
  }
  return errors;
}

}  // namespace

std::string Quoted(const std::string& text) {
  std::string quoted = "'";
  for (const char c : text) {
    quoted += c;
    if (c == '\'') quoted += c;
  }
  return quoted + "'";
}

OctaveRun RunOctave(const std::string& script, const std::string& folder,
                    const std::string& workingDirectory, std::chrono::seconds timeout) {
  TestSupport::ChildOptions options;
  options.argv = {OCTAVE_CLI,
                  "--no-window-system",
                  "--norc",
                  "--quiet",
                  "--no-history",
                  "--eval",
                  "addpath(" + Quoted(folder) + ");\n" + script};
  if (std::strlen(OCTAVE_PRELOAD) > 0) {
    // A sanitized gateway needs its runtime loaded first; Octave's own leaks are not ours.
    options.environment = {"LD_PRELOAD=" OCTAVE_PRELOAD,
                           "ASAN_OPTIONS=detect_leaks=0:abort_on_error=1"};
  }
  options.workingDirectory = workingDirectory;
  OctaveRun run = TestSupport::RunChild(std::move(options), timeout);
  run.errors = WithoutExitNoise(run.errors);
  return run;
}

}  // namespace RovikDriveOctave
