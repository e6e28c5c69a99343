// The faults `rcm-sim --control` takes, one command a line, read apart from
// the socket that carries them and the simulator they act on.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace RcmSim {

using FaultDuration = std::chrono::microseconds;

// Bounds that keep every sum of times far from overflowing.
constexpr FaultDuration kLongestFault = std::chrono::hours(24);
constexpr std::chrono::milliseconds kLatestReply{60000};

struct FaultCommand {
  // hangup and vanish are one kind: the line away.
  enum class Kind { kSilent, kLate, kGarble, kHangUp, kVanish };
  Kind kind = Kind::kSilent;
  FaultDuration lasting{0};             // all but hangup, whose time is --return-after
  std::chrono::milliseconds lateBy{0};  // late
  double fraction = 0.0;                // garble, 0 to 1
};

// Either the command or the reason it is none, worded to follow "error ".
struct ParsedFaultCommand {
  std::optional<FaultCommand> command;
  std::string error;
};

// One line without its line end.
ParsedFaultCommand ParseFaultCommand(std::string_view line);

// Seconds as a person writes them, "2", "0.5", with at most 6 decimals and at
// most kLongestFault; nothing otherwise.
std::optional<FaultDuration> ParseSeconds(std::string_view text);
// "2 s", "0.5 s", "0.000001 s": as few decimals as the value needs.
std::string SecondsText(FaultDuration duration);

}  // namespace RcmSim
