#include "ControlSession.h"

#include <chrono>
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

std::int32_t Int32(const std::string& word) {
  const long long value = ParseInteger(word);
  if (value < INT32_MIN || value > INT32_MAX) throw std::invalid_argument("not 32 bits: " + word);
  return static_cast<std::int32_t>(value);
}

std::size_t Count(const std::string& word) {
  const long long value = ParseInteger(word);
  if (value < 0) throw std::invalid_argument("negative count: " + word);
  return static_cast<std::size_t>(value);
}

std::chrono::microseconds Microseconds(const std::string& word) {
  return std::chrono::microseconds(ParseInteger(word));
}

std::string Nanoseconds(std::chrono::steady_clock::time_point at) {
  return std::to_string(
      std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch()).count());
}

void Expect(const std::vector<std::string>& words, std::size_t arguments) {
  if (words.size() != arguments + 1) {
    throw std::invalid_argument(words[0] + " takes " + std::to_string(arguments) + " argument(s)");
  }
}

}  // namespace

ControlSession::ControlSession(Attach attachLine) : attach(std::move(attachLine)) {}

std::string ControlSession::Create(const std::vector<std::string>& words) {
  if (rcm) throw std::logic_error("this connection already has its simulator");
  Options options;
  std::optional<unsigned> wanted;
  for (std::size_t i = 1; i < words.size(); ++i) {
    if (words[i] == "manual-clock") {
      options.manualClock = true;
    } else if (words[i] == "pace") {
      options.paceAsWire = true;
    } else if (words[i] == "com" && i + 1 < words.size()) {
      wanted = static_cast<unsigned>(Count(words[++i]));
    } else {
      throw std::invalid_argument("unknown option of create: " + words[i]);
    }
  }
  auto created = std::make_unique<SimulatedRcm>(options);
  const std::string port = attach(created->PortPath(), wanted);
  rcm = std::move(created);
  return OkReply({port});
}

std::string ControlSession::Handle(const std::string& request) {
  try {
    const std::vector<std::string> words = Words(request);
    if (words.empty()) throw std::invalid_argument("empty request");
    const std::string& verb = words[0];
    if (verb == "create") return Create(words);
    if (!rcm) throw std::logic_error("create the simulator first");
    SimulatedRcm& sim = *rcm;

    if (verb == "packets") {
      Expect(words, 0);
      std::vector<std::string> lines;
      for (const auto& packet : sim.Packets()) lines.push_back(HexBytes(packet));
      return OkReply(lines);
    }
    if (verb == "count") {
      Expect(words, 0);
      return OkReply({std::to_string(sim.PacketCount())});
    }
    if (verb == "clear") {
      Expect(words, 0);
      sim.ClearPackets();
      return OkReply({});
    }
    if (verb == "wait") {
      Expect(words, 2);
      const bool reached =
          sim.WaitForPackets(Count(words[1]), std::chrono::milliseconds(ParseInteger(words[2])));
      return OkReply({reached ? "1" : "0"});
    }
    if (verb == "timings") {
      Expect(words, 0);
      std::vector<std::string> lines;
      for (const auto& timing : sim.Timings()) {
        lines.push_back(Nanoseconds(timing.firstByte) + " " + Nanoseconds(timing.replyStarted) +
                        " " + Nanoseconds(timing.replied));
      }
      return OkReply(lines);
    }
    if (verb == "faults") {
      Expect(words, 0);
      return OkReply(sim.Faults());
    }
    if (verb == "power") {
      Expect(words, 1);
      return OkReply({std::to_string(sim.Power(Axis(words[1])))});
    }
    if (verb == "pending") {
      Expect(words, 1);
      return OkReply({std::to_string(sim.PendingVelocity(Axis(words[1])))});
    }
    if (verb == "active") {
      Expect(words, 1);
      return OkReply({std::to_string(sim.ActiveVelocity(Axis(words[1])))});
    }
    if (verb == "set-active") {
      Expect(words, 2);
      sim.SetActiveVelocity(Axis(words[1]), Int32(words[2]));
      return OkReply({});
    }
    if (verb == "encoder") {
      Expect(words, 1);
      return OkReply({std::to_string(sim.EncoderPosition(Axis(words[1])))});
    }
    if (verb == "set-encoder") {
      Expect(words, 2);
      sim.SetEncoderPosition(Axis(words[1]), Int32(words[2]));
      return OkReply({});
    }
    if (verb == "pose") {
      Expect(words, 0);
      const Pose pose = sim.TruePose();
      return OkReply(
          {DoubleBits(pose.x) + " " + DoubleBits(pose.y) + " " + DoubleBits(pose.theta)});
    }
    if (verb == "set-pose") {
      Expect(words, 3);
      sim.SetTruePose(
          {ParseDoubleBits(words[1]), ParseDoubleBits(words[2]), ParseDoubleBits(words[3])});
      return OkReply({});
    }
    if (verb == "advance") {
      Expect(words, 1);
      sim.AdvanceClock(Microseconds(words[1]));
      return OkReply({});
    }
    if (verb == "hold") {
      Expect(words, 1);
      sim.HoldReplies(ParseInteger(words[1]) != 0);
      return OkReply({});
    }
    if (verb == "release") {
      Expect(words, 1);
      sim.ReleaseHeldReplies(Count(words[1]));
      return OkReply({});
    }
    if (verb == "split") {
      if (words.size() < 2) throw std::invalid_argument("split takes a gap and piece sizes");
      std::vector<std::size_t> pieces;
      for (std::size_t i = 2; i < words.size(); ++i) pieces.push_back(Count(words[i]));
      sim.SplitReplies(std::move(pieces), Microseconds(words[1]));
      return OkReply({});
    }
    if (verb == "delay") {
      Expect(words, 1);
      sim.DelayReplies(Microseconds(words[1]));
      return OkReply({});
    }
    if (verb == "hang-up") {
      Expect(words, 1);
      sim.HangUpAfter(Count(words[1]));
      return OkReply({});
    }
    throw std::invalid_argument("unknown request: " + verb);
  } catch (const std::exception& error) {
    return ErrorReply(error.what());
  }
}

}  // namespace RcmSim
