/*
 * Answers the text requests of one connection and drives that connection's simulated controller.
 * Handle splits a line into words, takes create on its own path and looks up other verbs in a
 * table that gives the argument count and the function to run. Those functions turn words into
 * numbers, call the simulator and build the whole reply. A create has to succeed before a table
 * request can run, and a second one is then refused. Helpers report bad input by throwing, and
 * Handle turns the exception into an error reply.
 */
#include "ControlSession.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <stdexcept>
#include <utility>
#include <vector>

#include "ControlProtocol.h"

namespace RcmSim {
namespace {

using namespace Control;

int Axis(const std::string& word) { return static_cast<int>(ParseInteger(word)); }

// Parsed wide first, so that 2147483648 is refused here instead of wrapping to a negative velocity
// or encoder position in the cast.
std::int32_t Int32(const std::string& word) {
  const long long value = ParseInteger(word);
  if (value < INT32_MIN || value > INT32_MAX) throw std::invalid_argument("not 32 bits: " + word);
  return static_cast<std::int32_t>(value);
}

// Refuses negatives before the cast to an unsigned type, where -1 would become the largest size_t.
std::size_t Count(const std::string& word) {
  const long long value = ParseInteger(word);
  if (value < 0) throw std::invalid_argument("negative count: " + word);
  return static_cast<std::size_t>(value);
}

std::chrono::microseconds Microseconds(const std::string& word) {
  return std::chrono::microseconds(ParseInteger(word));
}

// The steady clock's epoch is unspecified, so one such number means little alone; differences
// between numbers from the same clock are what count.
std::string Nanoseconds(std::chrono::steady_clock::time_point at) {
  return std::to_string(
      std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch()).count());
}

using Request = std::vector<std::string>;  // the verb, then its arguments

// One request a connection answers once it has its simulator: the verb, how
// many arguments it takes (kChecksItself: the command checks them itself) and what
// it does, returning the whole reply.
struct Command {
  const char* verb;
  // The verb is not counted, so a request for this command has one word more than this.
  std::size_t arguments;
  // May index words up to the argument count without looking, since Handle has compared the sizes;
  // it may also throw, which Handle answers.
  std::string (*run)(SimulatedRcm& sim, const Request& words);
};

// Has to be tested for before any arithmetic on the count: adding 1 for the verb would wrap it to
// 0.
constexpr std::size_t kChecksItself = SIZE_MAX;

// Any whole number but 0 switches the fault on, so 2 and -1 count as 1 does; a word such as "true"
// makes ParseInteger throw.
bool Flag(const std::string& word) { return ParseInteger(word) != 0; }

// A request that sets one thing of the simulator, `set`, from its one
// argument as `parse` reads it.
template <auto set, auto parse>
std::string SetFromArgument(SimulatedRcm& sim, const Request& words) {
  (sim.*set)(parse(words[1]));
  return OkReply({});
}

std::string ListPackets(SimulatedRcm& sim, const Request&) {
  std::vector<std::string> lines;
  for (const auto& packet : sim.Packets()) lines.push_back(HexBytes(packet));
  return OkReply(lines);
}

std::string CountPackets(SimulatedRcm& sim, const Request&) {
  return OkReply({std::to_string(sim.PacketCount())});
}

std::string ClearPackets(SimulatedRcm& sim, const Request&) {
  sim.ClearPackets();
  return OkReply({});
}

// The wait happens inside the request, so the reply is held back until it ends. Not reaching the
// count is an ordinary "0", not an error reply.
std::string WaitForPackets(SimulatedRcm& sim, const Request& words) {
  const bool reached =
      sim.WaitForPackets(Count(words[1]), std::chrono::milliseconds(ParseInteger(words[2])));
  return OkReply({reached ? "1" : "0"});
}

std::string ListTimings(SimulatedRcm& sim, const Request&) {
  std::vector<std::string> lines;
  for (const auto& timing : sim.Timings()) {
    // All three times share one result line, so the number of lines in the reply is the number of
    // timings.
    lines.push_back(Nanoseconds(timing.firstByte) + " " + Nanoseconds(timing.replyStarted) + " " +
                    Nanoseconds(timing.replied));
  }
  return OkReply(lines);
}

std::string ListFaults(SimulatedRcm& sim, const Request&) { return OkReply(sim.Faults()); }

std::string ReadPower(SimulatedRcm& sim, const Request& words) {
  return OkReply({std::to_string(sim.Power(Axis(words[1])))});
}

std::string ReadPendingVelocity(SimulatedRcm& sim, const Request& words) {
  return OkReply({std::to_string(sim.PendingVelocity(Axis(words[1])))});
}

std::string ReadActiveVelocity(SimulatedRcm& sim, const Request& words) {
  return OkReply({std::to_string(sim.ActiveVelocity(Axis(words[1])))});
}

std::string SetActiveVelocity(SimulatedRcm& sim, const Request& words) {
  sim.SetActiveVelocity(Axis(words[1]), Int32(words[2]));
  return OkReply({});
}

std::string ReadEncoder(SimulatedRcm& sim, const Request& words) {
  return OkReply({std::to_string(sim.EncoderPosition(Axis(words[1])))});
}

std::string SetEncoder(SimulatedRcm& sim, const Request& words) {
  sim.SetEncoderPosition(Axis(words[1]), Int32(words[2]));
  return OkReply({});
}

// The three coordinates form a single result line, and travel as bit patterns because decimal text
// could round them.
std::string ReadPose(SimulatedRcm& sim, const Request&) {
  const Pose pose = sim.TruePose();
  return OkReply({DoubleBits(pose.x) + " " + DoubleBits(pose.y) + " " + DoubleBits(pose.theta)});
}

// All three words are parsed before the simulator is called, so a malformed theta leaves the pose
// as it was, x and y included.
std::string SetPose(SimulatedRcm& sim, const Request& words) {
  sim.SetTruePose(
      {ParseDoubleBits(words[1]), ParseDoubleBits(words[2]), ParseDoubleBits(words[3])});
  return OkReply({});
}

std::string GarbleBeforeReplies(SimulatedRcm& sim, const Request& words) {
  sim.GarbleBeforeReplies(Count(words[1]), Count(words[2]));
  return OkReply({});
}

std::string SendGarbage(SimulatedRcm& sim, const Request& words) {
  sim.SendGarbage(ParseHexBytes(words[1]));
  return OkReply({});
}

std::string SplitReplies(SimulatedRcm& sim, const Request& words) {
  // The table leaves the count to this function, so this check is what keeps words[1] below in
  // range.
  if (words.size() < 2) throw std::invalid_argument("split takes a gap and piece sizes");
  std::vector<std::size_t> pieces;
  // Pieces start after the verb and the gap: "split 500 1 3" gives the sizes 1 and 3 with a gap of
  // 500 microseconds, and "split 500" gives an empty list.
  for (std::size_t i = 2; i < words.size(); ++i) pieces.push_back(Count(words[i]));
  sim.SplitReplies(std::move(pieces), Microseconds(words[1]));
  return OkReply({});
}

// The requests as ControlProtocol.h lists them.
constexpr Command kCommands[] = {
    {"packets", 0, ListPackets},
    {"count", 0, CountPackets},
    {"clear", 0, ClearPackets},
    {"wait", 2, WaitForPackets},
    {"timings", 0, ListTimings},
    {"faults", 0, ListFaults},
    {"power", 1, ReadPower},
    {"pending", 1, ReadPendingVelocity},
    {"active", 1, ReadActiveVelocity},
    {"set-active", 2, SetActiveVelocity},
    {"encoder", 1, ReadEncoder},
    {"set-encoder", 2, SetEncoder},
    {"pose", 0, ReadPose},
    {"set-pose", 3, SetPose},
    {"advance", 1, SetFromArgument<&SimulatedRcm::AdvanceClock, Microseconds>},
    {"hold", 1, SetFromArgument<&SimulatedRcm::HoldReplies, Flag>},
    {"release", 1, SetFromArgument<&SimulatedRcm::ReleaseHeldReplies, Count>},
    {"split", kChecksItself, SplitReplies},
    {"delay", 1, SetFromArgument<&SimulatedRcm::DelayReplies, Microseconds>},
    {"corrupt", 1, SetFromArgument<&SimulatedRcm::CorruptReplies, Flag>},
    {"corrupt-some", 1, SetFromArgument<&SimulatedRcm::CorruptSomeReplies, ParseDoubleBits>},
    {"silence", 1, SetFromArgument<&SimulatedRcm::SilenceReplies, Flag>},
    {"hang-up", 1, SetFromArgument<&SimulatedRcm::HangUpAfter, Count>},
    {"drop", 1, SetFromArgument<&SimulatedRcm::DropReplies, Count>},
    {"duplicate", 1, SetFromArgument<&SimulatedRcm::DuplicateReplies, Count>},
    {"garble", 2, GarbleBeforeReplies},
    {"garbage", 1, SendGarbage},
};

// Matches the whole verb, case included. The reference stays valid after the return because the
// table has static storage.
const Command& FindCommand(const std::string& verb) {
  for (const Command& command : kCommands) {
    if (verb == command.verb) return command;
  }
  throw std::invalid_argument("unknown request: " + verb);
}

}  // namespace

ControlSession::ControlSession(Attach attachLine) : attach(std::move(attachLine)) {}

std::string ControlSession::Create(const std::vector<std::string>& words) {
  // Replacing the simulator would destroy the one whose line the client was given, so a connection
  // gets one at most.
  if (rcm) throw std::logic_error("this connection already has its simulator");
  Options options;
  std::optional<unsigned> wanted;
  for (std::size_t i = 1; i < words.size(); ++i) {
    if (words[i] == "manual-clock") {
      options.manualClock = true;
    } else if (words[i] == "pace") {
      options.paceAsWire = true;
    } else if (words[i] == "stamp") {
      // The number after "com" must exist; a trailing "com" falls through to the unknown option
      // error. The increment below consumes the number so that the loop does not read it as an
      // option.
      options.stampReplies = true;
    } else if (words[i] == "com" && i + 1 < words.size()) {
      wanted = static_cast<unsigned>(Count(words[++i]));
    } else {
      throw std::invalid_argument("unknown option of create: " + words[i]);
    }
  }
  // The simulator has to exist first, as attach needs the path of its line. It becomes the
  // session's only once attach has returned: if attach throws, the local pointer destroys it, rcm
  // stays null and the client may send create again.
  auto created = std::make_unique<SimulatedRcm>(options);
  const std::string port = attach(created->PortPath(), wanted);
  rcm = std::move(created);
  return OkReply({port});
}

// Every std::exception thrown while a request is handled ends as an error reply, so a bad request
// does not by itself end the session.
std::string ControlSession::Handle(const std::string& request) {
  try {
    const Request words = Words(request);
    if (words.empty()) throw std::invalid_argument("empty request");
    // Comes before the null check because create is the one request that works without a
    // simulator.
    if (words[0] == "create") return Create(words);
    if (!rcm) throw std::logic_error("create the simulator first");
    const Command& command = FindCommand(words[0]);
    // For example, "wait 3" has two words where three are needed, and is answered with "wait takes
    // 2 argument(s)" before anything runs.
    if (command.arguments != kChecksItself && words.size() != command.arguments + 1) {
      throw std::invalid_argument(words[0] + " takes " + std::to_string(command.arguments) +
                                  " argument(s)");
    }
    return command.run(*rcm, words);
  } catch (const std::exception& error) {
    return ErrorReply(error.what());
  }
}

}  // namespace RcmSim
