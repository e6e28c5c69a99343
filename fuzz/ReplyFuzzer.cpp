// Replies through the real driver and serial port, against the simulated
// controller: the input is a little program of steps that set the encoders,
// cut replies into pieces, hang the line up after some bytes, and call the
// driver with any doubles. Each step checks what the driver decoded or sent.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "RcmSim/SimulatedRcm.h"
#include "RovikDrive/RCMotion.h"
#include "TestSupport/WireFacts.h"

namespace {

using WireFacts::kTrack;
using WireFacts::kVelocityScale;
constexpr std::int32_t kLimitValue = WireFacts::kFastest;
constexpr std::uint8_t kSetVelocity = 0x11;
constexpr std::size_t kQueryReplySize = 6;

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

void Check(bool condition, const char* what) {
  if (!condition) Fail(what);
}

class Input {
 public:
  Input(const std::uint8_t* bytes, std::size_t count) : data(bytes), size(count) {}
  bool Empty() const { return at >= size; }
  std::uint8_t Byte() { return at < size ? data[at++] : 0; }
  template <typename T>
  T Value() {
    unsigned char bytes[sizeof(T)] = {};
    for (unsigned char& b : bytes) b = Byte();
    T value;
    std::memcpy(&value, bytes, sizeof value);
    return value;
  }

 private:
  const std::uint8_t* data;
  std::size_t size;
  std::size_t at = 0;
};

// One controller and one driver bound to it; a hang-up ends the line, so the
// pair is made anew after one.
struct Line {
  Line() : sim(Options()) {
    if (!motion.RCMInit(sim.PortPath().c_str())) Fail("RCMInit failed on the simulated line");
  }
  static RcmSim::Options Options() {
    RcmSim::Options options;
    options.manualClock = true;  // encoders hold what was set
    return options;
  }
  RcmSim::SimulatedRcm sim;
  RovikSerialWrapper::RCMotion motion;
};

std::unique_ptr<Line> line;

std::vector<std::int32_t> SentVelocities() {
  std::vector<std::int32_t> values;
  for (const auto& p : line->sim.Packets()) {
    if (p.size() == 8 && p[3] == kSetVelocity) {
      values.push_back(static_cast<std::int32_t>(
          std::uint32_t{p[4]} << 24 | std::uint32_t{p[5]} << 16 | std::uint32_t{p[6]} << 8 | p[7]));
    }
  }
  return values;
}

void CheckWithinLimit(const std::vector<std::int32_t>& values, std::size_t expected) {
  Check(values.size() == expected, "not the expected number of velocity packets");
  for (const std::int32_t v : values) {
    Check(v >= -kLimitValue && v <= kLimitValue, "a velocity beyond the limit went out");
  }
}

using RovikSerialWrapper::EncoderCount;
using SetAxis = void (RcmSim::SimulatedRcm::*)(int, std::int32_t);
using ReadBoth = void (RovikSerialWrapper::RCMotion::*)(EncoderCount&, EncoderCount&);

// Gives the controller a value per wheel and reads both back through the driver.
std::pair<std::int32_t, std::int32_t> SetAndRead(Input& in, SetAxis set, ReadBoth read,
                                                 const char* what) {
  const auto right = in.Value<std::int32_t>();
  const auto left = in.Value<std::int32_t>();
  (line->sim.*set)(0, right);
  (line->sim.*set)(1, left);
  EncoderCount r = 0;
  EncoderCount l = 0;
  (line->motion.*read)(r, l);
  Check(r == right && l == left, what);
  return {right, left};
}

void Positions(Input& in) {
  SetAndRead(in, &RcmSim::SimulatedRcm::SetEncoderPosition,
             &RovikSerialWrapper::RCMotion::EncoderPosition,
             "EncoderPosition decoded other values");
}

void Velocities(Input& in) {
  const auto [right, left] = SetAndRead(in, &RcmSim::SimulatedRcm::SetActiveVelocity,
                                        &RovikSerialWrapper::RCMotion::EncoderVelocity,
                                        "EncoderVelocity decoded other values");
  double v = NAN;
  double w = NAN;
  line->motion.Velocity(v, w);
  const long double a = right / static_cast<long double>(kVelocityScale);
  const long double b = -static_cast<long double>(left) / kVelocityScale;
  // Far looser than rounding, far tighter than a wrong sign or a lost bit.
  Check(std::fabs(static_cast<long double>(v) - (a + b) / 2) <= 1e-9L, "Velocity's v is wrong");
  Check(std::fabs(static_cast<long double>(w) - (a - b) / kTrack) <= 1e-9L,
        "Velocity's w is wrong");
}

void Split(Input& in) {
  std::vector<std::size_t> pieces;
  for (int i = in.Byte() % 4; i > 0; --i) pieces.push_back(in.Byte() % 7);
  line->sim.SplitReplies(pieces, std::chrono::microseconds(in.Byte() % 50));
}

void Move(Input& in) {
  const auto v = in.Value<double>();
  const auto w = in.Value<double>();
  line->sim.ClearPackets();
  line->motion.Move(v, w);
  const auto sent = SentVelocities();
  CheckWithinLimit(sent, 2);
  if (!std::isfinite(v) || !std::isfinite(w)) {
    Check(sent[0] == 0 && sent[1] == 0, "a non-finite Move did not stop the wheels");
  }
}

void Wheel(Input& in) {
  const bool left = in.Byte() % 2 == 0;
  const auto speed = in.Value<double>();
  line->sim.ClearPackets();
  if (left) {
    line->motion.LeftWheel(speed);
  } else {
    line->motion.RightWheel(speed);
  }
  CheckWithinLimit(SentVelocities(), 1);
}

// The right encoder's reply is cut: a value whose reply did not come whole
// reads 0, however much of it came, and the left query after it fails whole.
void HangUp(Input& in) {
  const std::size_t delivered = in.Byte() % (kQueryReplySize + 1);
  const auto right = in.Value<std::int32_t>();
  line->sim.SetEncoderPosition(0, right);
  line->sim.SetEncoderPosition(1, 1);
  line->sim.HangUpAfter(delivered);
  std::int32_t r = -1;
  std::int32_t l = -1;
  line->motion.EncoderPosition(r, l);
  const bool whole = delivered == kQueryReplySize;
  Check(r == (whole ? right : 0),
        whole ? "a whole reply decoded other bytes" : "a cut reply read other than zero");
  Check(l == 0, "a failed read left other than zeros");
  line = std::make_unique<Line>();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The driver's messages ("failure on read!") would drown the fuzzer's own.
  const int null = open("/dev/null", O_WRONLY);
  if (null >= 0) dup2(null, STDOUT_FILENO);
  line = std::make_unique<Line>();
  // The line goes when the fuzzer exits, before the libraries' own statics do:
  // the driver's destructor still uses them.
  std::atexit([] { line.reset(); });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Input in(data, size);
  line->sim.SplitReplies({}, std::chrono::microseconds(0));
  for (int steps = 0; !in.Empty() && steps < 16; ++steps) {
    switch (in.Byte() % 6) {
      case 0:
        Positions(in);
        break;
      case 1:
        Velocities(in);
        break;
      case 2:
        Split(in);
        break;
      case 3:
        Move(in);
        break;
      case 4:
        Wheel(in);
        break;
      default:
        HangUp(in);
        break;
    }
  }
  Check(line->sim.Faults().empty(), "the controller saw a malformed packet");
  line->sim.ClearPackets();
  return 0;
}
