// The control channel of `rcm-sim --serve`: a line-based exchange over TCP by
// which a client in another process (a Windows test under Wine) creates and
// drives one simulator of its own. A request is one line of words separated by
// spaces; a reply is "ok N" and N lines of results, or "error TEXT".
//
// The first request creates the simulator and answers the COM port it is on:
//   create [manual-clock] [pace] [stamp] [com N]
// The others mirror SimulatedRcm, one result per line:
//   packets (hex each)   count   clear   wait COUNT MS (1 or 0)
//   timings (nanoseconds of the steady clock: first-byte reply-started replied)
//   faults   power A   pending A   active A   encoder A
//   set-active A V   set-encoder A V   pose / set-pose X Y THETA (DoubleBits)
//   advance US   hold 0|1   release N   split GAP_US PIECE...   delay US   corrupt 0|1
//   corrupt-some FRACTION (DoubleBits)   silence 0|1
//   hang-up BYTES   drop N   duplicate N   garble BYTES COUNT   garbage HEX
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace RcmSim::Control {

// The environment variable that gives a client the channel's HOST:PORT.
constexpr char kServerVariable[] = "RCM_SIM_SERVER";

std::vector<std::string> Words(const std::string& line);

// "00e6001a"; parsing throws std::invalid_argument on anything else.
std::string HexBytes(const std::vector<std::uint8_t>& bytes);
std::vector<std::uint8_t> ParseHexBytes(const std::string& text);

// A double as the 16 hex digits of its bit pattern, so it crosses exactly.
std::string DoubleBits(double value);
double ParseDoubleBits(const std::string& text);

// A whole decimal number, optionally negative; throws std::invalid_argument otherwise.
long long ParseInteger(const std::string& text);

std::string OkReply(const std::vector<std::string>& lines);
std::string ErrorReply(const std::string& message);

}  // namespace RcmSim::Control
