/*
 * Carries out command packets on a model of a two-wheeled robot and builds the replies. Handle
 * first moves the model on to the present, then acts on the opcode, appends a value if one was
 * asked for, and sets the checksum last. A velocity takes effect in two steps: one packet stores
 * it as pending, and a later update packet for the same axis hands it to the model. The remaining
 * helpers convert big-endian numbers and word the optional log line.
 */
#include "Controller.h"

#include <cstdio>

#include "PacketFramer.h"
#include "RcmSim/SimulatedRcm.h"

namespace RcmSim {
namespace {

constexpr std::uint8_t kStatusOk = 0x00;

// Most significant byte first: 00 00 01 00 reads as 256. The bytes are widened to unsigned before
// shifting, so a top byte of 80 or more does not shift into the sign bit of an int.
std::int32_t Int32At(const std::vector<std::uint8_t>& bytes, std::size_t at) {
  const std::uint32_t value = (std::uint32_t{bytes[at]} << 24) |
                              (std::uint32_t{bytes[at + 1]} << 16) |
                              (std::uint32_t{bytes[at + 2]} << 8) | bytes[at + 3];
  return static_cast<std::int32_t>(value);
}

std::uint16_t WordAt(const std::vector<std::uint8_t>& bytes, std::size_t at) {
  return static_cast<std::uint16_t>((bytes[at] << 8) | bytes[at + 1]);
}

// Goes through the unsigned pattern, so negative values keep their two's complement bytes: -2 is
// appended as ff ff ff fe.
void AppendInt32(std::vector<std::uint8_t>& bytes, std::int32_t value) {
  const auto pattern = static_cast<std::uint32_t>(value);
  for (int shift = 24; shift >= 0; shift -= 8) {
    bytes.push_back(static_cast<std::uint8_t>(pattern >> shift));
  }
}

const char* WheelName(int axis) { return axis == 0 ? "right" : "left"; }

// Ground speed in m/s, forward positive: the left motor is mirrored.
double WheelSpeed(int axis, std::int32_t units) {
  const double speed = units / SimulatedRcm::kVelocityScale;
  // Adding zero turns the left wheel's -0 into 0.
  return (axis == 0 ? speed : -speed) + 0.0;
}

std::string Printed(const char* format, double value) {
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

// What the packet made the robot do; `before` and `after` are the wheels'
// velocities around it, `answer` a query's value.
std::string LogLine(Opcode opcode, int axis, const std::array<std::int32_t, 2>& before,
                    const std::array<std::int32_t, 2>& after, std::int32_t answer,
                    std::uint16_t power) {
  const std::string wheel = std::string(WheelName(axis)) + " wheel";
  switch (opcode) {
    case Opcode::kSetVelocity:
      return wheel + ": speed set, " + Printed("%.3f m/s", WheelSpeed(axis, answer)) +
             " at the next update";
    case Opcode::kUpdate: {
      std::string line = after[axis] == 0 ? wheel + (before[axis] == 0 ? " stays still" : " stops")
                                          : wheel + " drives at " +
                                                Printed("%.3f m/s", WheelSpeed(axis, after[axis]));
      // Added only by the update that stops the last moving wheel. With both driving, stopping the
      // right one logs just that it stops; stopping the left one next adds this. An update on a
      // robot already at rest does not repeat it.
      if (after[0] == 0 && after[1] == 0 && (before[0] != 0 || before[1] != 0)) {
        line += "; the robot stands still";
      }
      return line;
    }
    case Opcode::kQueryPosition:
      return wheel + ": encoder position asked, " + std::to_string(answer) + " counts";
    case Opcode::kQueryVelocity:
      return wheel + ": velocity asked, " + Printed("%.3f m/s", WheelSpeed(axis, answer));
    case Opcode::kSetPower:
      return wheel + ": drive power " + std::to_string(power) + (power == 0 ? " (off)" : "");
    default: {
      char code[8];
      std::snprintf(code, sizeof code, "0x%02X", static_cast<unsigned>(opcode));
      return wheel + ": set-up command " + code;
    }
  }
}

}  // namespace

// The model's time starts at construction, so the first CatchUp covers only the time since then.
Controller::Controller(bool clockIsTheTests, bool stamp)
    : manualClock(clockIsTheTests), stampReplies(stamp), modelTime(Clock::now()) {}

// Byte 0 is the axis and indexes arrays of two, so it must be 0 or 1; byte 3 is the opcode and
// operands start at byte 4.
std::vector<std::uint8_t> Controller::Handle(const std::vector<std::uint8_t>& bytes,
                                             std::uint64_t serial, std::string* log) {
  // Must come before the switch: the time already passed belongs to the old velocities, and a
  // position query needs the encoder as it is now.
  CatchUp();
  // The number a stamped reply carries: packets count from 1, modulo 2^32.
  const auto stamp = static_cast<std::int32_t>(static_cast<std::uint32_t>(serial + 1));
  const int axis = bytes[0];
  const std::array<std::int32_t, 2> before{model.WheelVelocity(0), model.WheelVelocity(1)};
  std::int32_t answer = 0;
  // The 0 holds the checksum's place. Only queries append to these two bytes, making their replies
  // six bytes long.
  std::vector<std::uint8_t> reply{kStatusOk, 0};
  switch (static_cast<Opcode>(bytes[3])) {
    case Opcode::kSetVelocity:
      pendingVelocity[axis] = Int32At(bytes, 4);
      break;
    case Opcode::kUpdate:
      model.SetWheelVelocity(axis, pendingVelocity[axis]);
      break;
    case Opcode::kQueryPosition:
      answer = stampReplies ? stamp : model.EncoderCount(axis);
      AppendInt32(reply, answer);
      break;
    case Opcode::kQueryVelocity:
      answer = stampReplies ? stamp : model.WheelVelocity(axis);
      AppendInt32(reply, answer);
      break;
    case Opcode::kSetPower:
      power[axis] = WordAt(bytes, 4);
      break;
    default:
      // The initialisation commands configure the real controller's loops;
      // the model has nothing to set.
      break;
  }
  // Has to follow the appended value, since the sum covers the whole reply: an answer of 1 makes
  // the check byte ff.
  SetChecksum(reply);

  if (log != nullptr) {
    const auto opcode = static_cast<Opcode>(bytes[3]);
    // Serves the log line alone; the reply is already complete and does not carry it.
    if (opcode == Opcode::kSetVelocity) answer = pendingVelocity[axis];
    *log = LogLine(opcode, axis, before, {model.WheelVelocity(0), model.WheelVelocity(1)}, answer,
                   power[axis]);
  }
  return reply;
}

void Controller::CatchUp() {
  if (manualClock) return;
  const auto now = Clock::now();
  // The model's time moves only together with the model, so no interval counts twice: calls at 10
  // ms and 25 ms advance it by 0.010 s and then 0.015 s.
  if (now > modelTime) {
    model.Advance(std::chrono::duration<double>(now - modelTime).count());
    modelTime = now;
  }
}

}  // namespace RcmSim
