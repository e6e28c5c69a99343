// The RovikDrive class in real Octave against the simulated controller on a
// pseudo-terminal: what reaches the wire, what comes back, and how errors,
// messages and the end of an object look from the interpreter.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "OctaveProcess.h"
#include "RcmSim/SimulatedRcm.h"
#include "TestSupport/FakeLine.h"
#include "TestSupport/WireFacts.h"
#include "TestSupport/WirePackets.h"

namespace {

using RovikDriveOctave::OctaveRun;
using RovikDriveOctave::Quoted;
using RovikDriveOctave::RunOctave;
using WirePackets::Bytes;
using WirePackets::Long;
using WirePackets::Packet;
using WirePackets::SamePackets;
using WirePackets::Word;

constexpr std::uint8_t kRight = 0;
constexpr std::uint8_t kLeft = 1;
constexpr std::uint8_t kSetVelocity = 0x11;
constexpr std::uint8_t kQueryPosition = 0x1D;
constexpr std::uint8_t kSetPower = 0x77;
using WireFacts::kDrivePower;
using WireFacts::kVelocityScale;
using WirePackets::kStopSequence;
using WirePackets::kUpdate;

RcmSim::Options ManualClock() {
  RcmSim::Options options;
  options.manualClock = true;
  return options;
}

OctaveRun Octave(const std::string& script, const std::string& workingDirectory = {}) {
  return RunOctave(script, MATLAB_DIRECTORY, workingDirectory);
}

std::string PortVariable(const RcmSim::SimulatedRcm& sim, const char* name = "port") {
  return std::string(name) + " = " + Quoted(sim.PortPath()) + ";\n";
}

std::vector<Bytes> Power(std::uint16_t power) {
  return {Word(kLeft, kSetPower, power), Word(kRight, kSetPower, power)};
}

std::vector<Bytes> Join(std::initializer_list<std::vector<Bytes>> parts) {
  std::vector<Bytes> joined;
  for (const std::vector<Bytes>& part : parts)
    joined.insert(joined.end(), part.begin(), part.end());
  return joined;
}

std::vector<Bytes> Init() {
  std::vector<Bytes> packets;
  for (const std::uint8_t axis : {kLeft, kRight}) {
    packets.insert(packets.end(),
                   {Packet(axis, 0x39), Word(axis, 0x75, 256), Word(axis, 0x80, 0),
                    Word(axis, kSetPower, 0), Word(axis, 0xA0, 1), Long(axis, 0x90, 176),
                    Long(axis, 0x91, 176), Long(axis, 0x13, 53021371)});
  }
  return Join({packets, kUpdate});
}

std::uint32_t Raw(double value) {
  return static_cast<std::uint32_t>(static_cast<std::int32_t>(value));
}

// The lines of `text` between the line `from` and the line `to`.
std::vector<std::string> LinesBetween(const std::string& text, const std::string& from,
                                      const std::string& to) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  bool inside = false;
  for (std::string line; std::getline(in, line);) {
    if (line == from) {
      inside = true;
    } else if (line == to) {
      return lines;
    } else if (inside) {
      lines.push_back(line);
    }
  }
  ADD_FAILURE() << "no lines " << from << " ... " << to << " in:\n" << text;
  return lines;
}

std::vector<Bytes> WithoutPositionQueries(const std::vector<Bytes>& packets) {
  std::vector<Bytes> kept;
  for (const Bytes& packet : packets) {
    if (packet.size() != 4 || packet[3] != kQueryPosition) kept.push_back(packet);
  }
  return kept;
}

struct WireCase {
  const char* name;
  const char* statement;
  std::vector<Bytes> packets;
};

void PrintTo(const WireCase& testCase, std::ostream* out) { *out << testCase.name; }

const WireCase kWireCases[] = {
    {"WheelInit", "r.WheelInit()", Init()},
    {"MoveForward", "r.Move(0.5, 0)",
     Join({Power(kDrivePower),
           {Long(kRight, kSetVelocity, Raw(kVelocityScale * 0.5)),
            Long(kLeft, kSetVelocity, Raw(-kVelocityScale * 0.5))},
           kUpdate})},
    {"MoveAtTheSpeedLimit", "r.Move(2, 0)",
     Join({Power(kDrivePower),
           {Long(kRight, kSetVelocity, Raw(kVelocityScale * 1.75)),
            Long(kLeft, kSetVelocity, Raw(-kVelocityScale * 1.75))},
           kUpdate})},
    {"LeftWheelClamped", "r.LeftWheel(-3)",
     Join({Power(kDrivePower), {Long(kLeft, kSetVelocity, Raw(kVelocityScale * 1.75))}, kUpdate})},
    {"RawVelocityMinusOne", "r.WheelSetVelocity(-1)",
     Join({Power(kDrivePower),
           {Long(kLeft, kSetVelocity, 1), Long(kRight, kSetVelocity, 0xFFFFFFFF)}})},
    {"RawVelocityAsItsPattern", "r.WheelSetVelocity(4294967295)",
     Join({Power(kDrivePower),
           {Long(kLeft, kSetVelocity, 1), Long(kRight, kSetVelocity, 0xFFFFFFFF)}})},
    {"RawVelocityMostNegative", "r.RWheelSetVelocity(-2147483648)",
     Join({Power(kDrivePower), {Long(kRight, kSetVelocity, 0x80000000)}})},
    {"RawVelocityLeft", "r.LWheelSetVelocity(int32(1000))",
     Join({Power(kDrivePower), {Long(kLeft, kSetVelocity, 0xFFFFFC18)}})},
    {"RawTurn", "r.WheelSetTurn(1000)",
     Join({Power(kDrivePower),
           {Long(kLeft, kSetVelocity, 1000), Long(kRight, kSetVelocity, 1000)}})},
    {"PowerAtItsLargest", "r.WheelSetPower(65535)", Power(0xFFFF)},
    {"KillPower", "r.WheelKillPower()", kStopSequence},
};

class RovikDriveWireTest : public testing::TestWithParam<WireCase> {};

TEST_P(RovikDriveWireTest, SendsThePackets) {
  RcmSim::SimulatedRcm sim(ManualClock());
  const OctaveRun run = Octave(PortVariable(sim) + "r = RovikDrive(port, 'StopOnClose', false);\n" +
                               GetParam().statement + ";\nprintf('done\\n');\n");

  ASSERT_EQ(run.exitStatus, 0) << run;
  EXPECT_EQ(run.output, "done\n") << run;
  EXPECT_TRUE(SamePackets(GetParam().packets, sim.Packets()));
  EXPECT_TRUE(sim.Faults().empty()) << sim.Faults().front();
}

INSTANTIATE_TEST_SUITE_P(Wire, RovikDriveWireTest, testing::ValuesIn(kWireCases),
                         [](const testing::TestParamInfo<WireCase>& paramInfo) {
                           return std::string(paramInfo.param.name);
                         });

// Each method is a file of its own in the class folder, a plug-in's help
// included, and `help RovikDrive.Method` shows its first line (but for close,
// where Octave's help finds Octave's own close first).
TEST(RovikDriveHelpTest, EveryMethodHasAHelpLineThatNamesIt) {
  const OctaveRun run = Octave(R"(
for name = setdiff(methods('RovikDrive'), {'RovikDrive', 'delete', 'Quoted', 'close'})'
  text = strtrim(help(['RovikDrive.' name{1}]));
  first = strtok(text, char(10));
  printf('%s|%s\n', name{1}, first);
end
)");

  ASSERT_EQ(run.exitStatus, 0) << run;
  const std::vector<std::string> expected = {"EncoderPosition",
                                             "EncoderVelocity",
                                             "LWheelSetVelocity",
                                             "LeftWheel",
                                             "Move",
                                             "Odometry",
                                             "OdometryInit",
                                             "Position",
                                             "RWheelSetVelocity",
                                             "RightWheel",
                                             "SetOdometry",
                                             "Velocity",
                                             "WheelInit",
                                             "WheelKillPower",
                                             "WheelSetPower",
                                             "WheelSetTurn",
                                             "WheelSetVelocity",
                                             "WheelUpdate",
                                             "debugging"};
  std::istringstream lines(run.output);
  std::vector<std::string> seen;
  for (std::string line; std::getline(lines, line);) {
    const std::string name = line.substr(0, line.find('|'));
    const std::string first = line.substr(line.find('|') + 1);
    seen.push_back(name);
    // "Move(v, w)  ...", "WheelInit  ..." or "[x, y, theta] = Position  ...".
    std::string call = first;
    if (!call.empty() && call[0] == '[') {
      const std::size_t equals = call.find("= ");
      call = equals == std::string::npos ? "" : call.substr(equals + 2);
    }
    EXPECT_EQ(call.rfind(name, 0), 0u) << line;
  }
  EXPECT_EQ(seen, expected) << run;
}

TEST(RovikDriveReadTest, EncoderValuesComeBackAsSignedCounts) {
  RcmSim::SimulatedRcm sim(ManualClock());
  sim.SetEncoderPosition(kRight, -2);
  sim.SetEncoderPosition(kLeft, 2147483647);
  sim.SetActiveVelocity(kRight, -2147483647 - 1);
  sim.SetActiveVelocity(kLeft, 123456);
  const OctaveRun run = Octave(PortVariable(sim) + R"(
r = RovikDrive(port, 'StopOnClose', false);
[right, left] = r.EncoderPosition();
printf('position %.17g %.17g %s\n', right, left, class(right));
[right, left] = r.EncoderVelocity();
printf('velocity %.17g %.17g %s\n', right, left, class(left));
)");

  ASSERT_EQ(run.exitStatus, 0) << run;
  EXPECT_EQ(run.output,
            "position -2 2147483647 double\n"
            "velocity -2147483648 123456 double\n");
  EXPECT_EQ(sim.PacketCount(), 4u);
}

TEST(RovikDriveOdometryTest, PoseAfterADriveMatchesTheSimulatorsTruePose) {
  RcmSim::SimulatedRcm sim;
  const OctaveRun run = Octave(PortVariable(sim) + R"(
r = RovikDrive(port);
r.WheelInit();
r.OdometryInit(50);
r.Move(0.4, 0.8);
pause(1.5);
r.Move(0, 0);
pause(0.3);
[x, y, theta] = r.Position();
[v, w] = r.Velocity();
printf('%.17g %.17g %.17g %.17g %.17g\n', x, y, theta, v, w);
)");

  ASSERT_EQ(run.exitStatus, 0) << run;
  double x = NAN, y = NAN, theta = NAN, v = NAN, w = NAN;
  ASSERT_EQ(std::sscanf(run.output.c_str(), "%lf %lf %lf %lf %lf", &x, &y, &theta, &v, &w), 5)
      << run;
  const RcmSim::Pose truth = sim.TruePose();
  // A 1.5 s arc of about 0.6 m: the robot must have gone somewhere, and the
  // odometer with it.
  EXPECT_GT(std::hypot(truth.x, truth.y), 0.4);
  // The odometer's arc model spans each pass: passes that a loaded machine
  // stretches cost it millimetres over the 4 m, a missed or doubled pass far more.
  EXPECT_NEAR(x, truth.x, 0.02);
  EXPECT_NEAR(y, truth.y, 0.02);
  EXPECT_NEAR(theta, truth.theta, 0.02);
  EXPECT_EQ(v, 0.0);
  EXPECT_EQ(w, 0.0);
}

// The latest pass's pose, speed and number, in that order: NaN and 0 before
// the first, the drive's speed while driving, and the true pose once stopped.
TEST(RovikDriveOdometryTest, OdometryGivesTheLatestPassesPoseSpeedAndNumber) {
  RcmSim::SimulatedRcm sim;
  const OctaveRun run = Octave(PortVariable(sim) + R"(
r = RovikDrive(port);
[x, y, theta, v, w, seq] = r.Odometry();
printf('before %g %g %g %g %g %d\n', x, y, theta, v, w, seq);
% 10 passes a second: one late pass on a loaded machine changes little.
r.OdometryInit(10);
r.Move(0.3, 0.6);
[~, ~, ~, ~, ~, moved] = r.Odometry();
% The passes that may have read the encoders before the move are left out,
% then five more taken, each once.
v = []; w = []; seqs = [];
t = tic;
while numel(seqs) < 5 && toc(t) < 20
  [~, ~, ~, vk, wk, seq] = r.Odometry();
  if seq > moved + 2 && (isempty(seqs) || seq > seqs(end))
    v(end + 1) = vk; w(end + 1) = wk; seqs(end + 1) = seq;
  end
  pause(0.01);
end
r.Move(0, 0);
[~, ~, ~, ~, ~, stopped] = r.Odometry();
t = tic;
do
  pause(0.01);
  [x, y, theta, vs, ws, seq] = r.Odometry();
until seq > stopped + 2 || toc(t) > 20
printf('driving %.17g %.17g %d\n', median(v), median(w), numel(seqs));
printf('stopped %.17g %.17g %.17g %.17g %.17g\n', x, y, theta, vs, ws);
)");

  ASSERT_EQ(run.exitStatus, 0) << run;
  EXPECT_EQ(run.output.rfind("before NaN NaN NaN NaN NaN 0\n", 0), 0u) << run;
  double v = NAN, w = NAN;
  int taken = 0;
  const std::size_t driving = run.output.find("driving ");
  ASSERT_NE(driving, std::string::npos) << run;
  ASSERT_EQ(std::sscanf(run.output.c_str() + driving, "driving %lf %lf %d", &v, &w, &taken), 3);
  EXPECT_EQ(taken, 5) << run;
  EXPECT_NEAR(v, 0.3, 0.03) << run;
  EXPECT_NEAR(w, 0.6, 0.05) << run;
  double x = NAN, y = NAN, theta = NAN, vs = NAN, ws = NAN;
  const std::size_t stopped = run.output.find("stopped ");
  ASSERT_NE(stopped, std::string::npos) << run;
  ASSERT_EQ(std::sscanf(run.output.c_str() + stopped, "stopped %lf %lf %lf %lf %lf", &x, &y, &theta,
                        &vs, &ws),
            5);
  const RcmSim::Pose truth = sim.TruePose();
  EXPECT_GT(truth.theta, 0.3);
  // The odometer's arc model spans each pass: passes that a loaded machine
  // stretches cost it millimetres over the 4 m, a missed or doubled pass far more.
  EXPECT_NEAR(x, truth.x, 0.02);
  EXPECT_NEAR(y, truth.y, 0.02);
  EXPECT_NEAR(theta, truth.theta, 0.02);
  EXPECT_EQ(vs, 0.0);
  EXPECT_EQ(ws, 0.0);
}

struct ErrorCase {
  const char* statement;
  const char* identifier;
  const char* message;  // a part of the message
};

// Each runs on a robot that must receive nothing from any of them.
const ErrorCase kErrorCases[] = {
    {"RovikDrive()", "RovikDrive:argument", "give the serial port"},
    {"RovikDrive(42)", "RovikDrive:argument", "the serial port's name as text"},
    {"RovikDrive(port, 'Bogus', 1)", "RovikDrive:argument", "unknown option 'Bogus'"},
    {"RovikDrive(port, 'ReplyTimeout')", "RovikDrive:argument", "name-value pairs"},
    {"RovikDrive(port, 'ReplyTimeout', -1)", "RovikDrive:argument",
     "RovikDrive: option ReplyTimeout must be whole milliseconds, 0 for none (got -1); nothing "
     "was sent"},
    {"RovikDrive(port, 'replytimeout', 2.5)", "RovikDrive:argument",
     "option ReplyTimeout must be whole milliseconds, 0 for none (got 2.5)"},
    {"RovikDrive(port, 'CommandTimeout', NaN)", "RovikDrive:argument",
     "option CommandTimeout must be seconds, 0 for none (got NaN)"},
    {"RovikDrive(port, 'StopOnClose', 2)", "RovikDrive:argument",
     "option StopOnClose must be true or false (got 2)"},
    {"RovikDrive(port, 'Trace', 'yes')", "RovikDrive:argument",
     "option Trace must be true or false"},
    {"RovikDrive(port, 'ReplyCheck', 2)", "RovikDrive:argument",
     "option ReplyCheck must be true or false (got 2)"},
    {"RovikDrive('/nonexistent/port')", "RovikDrive:open",
     "cannot open /nonexistent/port: Error opening COM Port! (No such file or directory)"},
    {"r.WheelSetPower(65536)", "RovikDrive:argument",
     "WheelSetPower: argument 1 must be an integer from 0 to 65535 (got 65536); nothing was sent"},
    {"r.WheelSetPower(-1)", "RovikDrive:argument", "(got -1)"},
    {"r.WheelSetPower(1.5)", "RovikDrive:argument", "(got 1.5)"},
    {"r.WheelSetPower('a')", "RovikDrive:argument", "(got text)"},
    {"r.WheelSetPower([1 2])", "RovikDrive:argument", "(got an array)"},
    {"r.WheelSetPower([])", "RovikDrive:argument", "(got an empty array)"},
    {"r.WheelSetPower({1})", "RovikDrive:argument", "(got a cell)"},
    {"r.WheelSetPower()", "RovikDrive:argument", "WheelSetPower takes 1 argument (power), not 0"},
    {"r.WheelSetPower(1, 2)", "RovikDrive:argument", "not 2"},
    {"r.WheelUpdate(1)", "RovikDrive:argument", "WheelUpdate takes 0 arguments, not 1"},
    {"r.WheelSetVelocity(2^32)", "RovikDrive:argument",
     "WheelSetVelocity: argument 1 must be an integer from -2147483648 to 4294967295"},
    {"r.WheelSetVelocity(-2^31 - 1)", "RovikDrive:argument", "(got -2147483649)"},
    {"r.LWheelSetVelocity(0.5)", "RovikDrive:argument", "LWheelSetVelocity"},
    {"r.RWheelSetVelocity(NaN)", "RovikDrive:argument", "(got NaN)"},
    {"r.WheelSetTurn(1i)", "RovikDrive:argument", "(got a complex number)"},
    {"r.WheelSetTurn(true)", "RovikDrive:argument", "(got a logical)"},
    {"r.Move(1)", "RovikDrive:argument", "Move takes 2 arguments (v, w), not 1"},
    {"r.Move('a', 0)", "RovikDrive:argument", "Move: argument 1"},
    {"r.LeftWheel([0.1 0.2])", "RovikDrive:argument", "LeftWheel: argument 1"},
    {"r.OdometryInit(0)", "RovikDrive:argument", "OdometryInit: argument 1 must be a positive"},
    {"r.OdometryInit(Inf)", "RovikDrive:argument", "(got Inf)"},
    {"r.SetOdometry(NaN, 0, 0)", "RovikDrive:argument", "SetOdometry: argument 1"},
    {"r.SetOdometry(0, 0)", "RovikDrive:argument", "SetOdometry takes 3 arguments"},
    {"r.debugging(2)", "RovikDrive:argument", "debugging: argument 1 must be true or false"},
    {"RovikDriveMex('WheelInit', 1.5)", "RovikDrive:argument", "not the id of a RovikDrive"},
    {"RovikDriveMex('WheelInit', 'x')", "RovikDrive:argument", "not the id of a RovikDrive"},
    {"RovikDriveMex('Bogus')", "RovikDrive:argument", "no operation Bogus"},
    {"RovikDriveMex(7)", "RovikDrive:argument", "names an operation"},
    {"closed.WheelInit()", "RovikDrive:closed", "WheelInit: this RovikDrive was closed"},
    {"closed.Position()", "RovikDrive:closed", "Position"},
    {"closed.Odometry()", "RovikDrive:closed", "Odometry: this RovikDrive was closed"},
    {"r.Odometry(1)", "RovikDrive:argument", "Odometry takes 0 arguments, not 1"},
    {"RovikDriveMex('WheelUpdate', closed.id)", "RovikDrive:closed", "WheelUpdate"},
    {"RovikDriveMex('WheelUpdate', 0)", "RovikDrive:closed", "WheelUpdate"},
    {"RovikDriveMex('WheelUpdate', r.id + 1)", "RovikDrive:argument", "not the id"},
    // Only the class itself stands for its id, not a look-alike.
    {"RovikDriveMex('WheelUpdate', struct('id', r.id))", "RovikDrive:argument", "not the id"},
    {"closed.close()", "", ""},
};

TEST(RovikDriveErrorTest, EachErrorHasItsIdentifierAndSendsNothing) {
  RcmSim::SimulatedRcm sim(ManualClock());
  std::string script = PortVariable(sim) +
                       "closed = RovikDrive(port, 'StopOnClose', false);\n"
                       "closed.close();\n"
                       "r = RovikDrive(port, 'StopOnClose', false);\n";
  for (std::size_t i = 0; i < std::size(kErrorCases); ++i) {
    script += "try\n  " + std::string(kErrorCases[i].statement) + ";\n  printf('" +
              std::to_string(i) + "||\\n');\ncatch err\n  printf('" + std::to_string(i) +
              "|%s|%s\\n', err.identifier, err.message);\nend\n";
  }
  const OctaveRun run = Octave(script);

  ASSERT_EQ(run.exitStatus, 0) << run;
  std::istringstream lines(run.output);
  std::size_t seen = 0;
  for (std::string line; std::getline(lines, line);) {
    const std::size_t bar = line.find('|');
    const std::size_t second = line.find('|', bar + 1);
    if (bar == std::string::npos || second == std::string::npos) continue;
    const std::size_t i = std::stoul(line.substr(0, bar));
    ASSERT_LT(i, std::size(kErrorCases)) << line;
    const ErrorCase& testCase = kErrorCases[i];
    const std::string identifier = line.substr(bar + 1, second - bar - 1);
    const std::string message = line.substr(second + 1);
    EXPECT_EQ(identifier, testCase.identifier) << testCase.statement << ": " << message;
    EXPECT_NE(message.find(testCase.message), std::string::npos)
        << testCase.statement << "\n  expected in the message: " << testCase.message
        << "\n  message: " << message;
    ++seen;
  }
  EXPECT_EQ(seen, std::size(kErrorCases)) << run;
  EXPECT_TRUE(SamePackets({}, sim.Packets()));
}

TEST(RovikDriveErrorTest, APortRefusedForPermissionSaysHowToGetAccess) {
  if (geteuid() == 0) GTEST_SKIP() << "root opens any device";
  RcmSim::SimulatedRcm sim(ManualClock());
  // The group may open it, its owner (this user) may not: the group's verdict applies.
  ASSERT_EQ(chmod(sim.PortPath().c_str(), 0060), 0);
  const OctaveRun run = Octave(PortVariable(sim) + R"(
try
  r = RovikDrive(port);
catch err
  printf('%s|%s\n', err.identifier, err.message);
end
)");

  ASSERT_EQ(run.exitStatus, 0) << run;
  EXPECT_NE(run.output.find("RovikDrive:open|RovikDriveMex: cannot open " + sim.PortPath() +
                            ": Error opening COM Port! (Permission denied): "),
            std::string::npos)
      << run;
  // Which fix depends on this machine's groups; each names the device's group.
  EXPECT_TRUE(run.output.find("; join it with 'sudo usermod -aG ") != std::string::npos ||
              run.output.find("after this session began; log out and in again") !=
                  std::string::npos ||
              run.output.find("although this session is in its group") != std::string::npos)
      << run;
  EXPECT_EQ(sim.PacketCount(), 0u);
}

TEST(RovikDriveErrorTest, NonFiniteSpeedsStopTheWheelsAndRaiseAnArgumentError) {
  RcmSim::SimulatedRcm sim(ManualClock());
  const OctaveRun run = Octave(PortVariable(sim) + R"(
r = RovikDrive(port, 'StopOnClose', false);
try
  r.Move(NaN, 0.5);
catch err
  printf('<%s|%s>\n', err.identifier, err.message);
end
try
  r.LeftWheel(-Inf);
catch err
  printf('<%s|%s>\n', err.identifier, err.message);
end
)");

  ASSERT_EQ(run.exitStatus, 0) << run;
  const std::vector<Bytes> stopMove = Join(
      {Power(kDrivePower), {Long(kRight, kSetVelocity, 0), Long(kLeft, kSetVelocity, 0)}, kUpdate});
  const std::vector<Bytes> stopLeft =
      Join({Power(kDrivePower), {Long(kLeft, kSetVelocity, 0)}, kUpdate});
  EXPECT_TRUE(SamePackets(Join({stopMove, stopLeft}), sim.Packets()));
  EXPECT_EQ(run.output,
            "Move: velocities must be finite numbers; stopping the wheels.\n"
            "<RovikDrive:argument|Move: speeds must be finite; the wheels were "
            "stopped>\n"
            "<RovikDrive:argument|RovikDriveMex: LeftWheel: speeds must be finite; the wheels were "
            "stopped>\n");
}

TEST(RovikDriveMessageTest, TraceLinesReachOctavesOutputOnlyDuringCalls) {
  RcmSim::SimulatedRcm sim(ManualClock());
  const OctaveRun run = Octave(PortVariable(sim) + R"(
r = RovikDrive(port, 'Trace', true, 'StopOnClose', false);
printf('<update>\n');
r.WheelUpdate();
printf('</update>\n');
r.OdometryInit(20);
printf('<pause>\n');
pause(0.6);
printf('</pause>\n');
r.debugging(false);
printf('<shown>\n');
)");

  ASSERT_EQ(run.exitStatus, 0) << run;
  EXPECT_EQ(LinesBetween(run.output, "<update>", "</update>"),
            (std::vector<std::string>{
                "Command: size= 4, cmd=01 e5 00 1a", "Reply:   Status= 00, Check= 00, Data=",
                "Command: size= 4, cmd=00 e6 00 1a", "Reply:   Status= 00, Check= 00, Data="}));
  // The odometer's thread may not print into Octave: its lines wait for the next call.
  EXPECT_EQ(LinesBetween(run.output, "<pause>", "</pause>"), std::vector<std::string>{});
  // They show at the end of a call: the odometer's first lines may already
  // come at the end of OdometryInit, the rest at debugging(false), where a pass
  // may be cut off by the trace going off.
  std::vector<std::string> shown = LinesBetween(run.output, "</update>", "<pause>");
  for (const std::string& line : LinesBetween(run.output, "</pause>", "<shown>")) {
    shown.push_back(line);
  }
  // At 20 passes a second, 0.6 s is about 12 passes of two queries, each with
  // its command and reply line.
  ASSERT_GE(shown.size(), 4u * 4u) << run;
  const char* const pass[] = {
      "Command: size= 4, cmd=00 e3 00 1d", "Reply:   Status= 00, Check= 00, Data= 00 00 00 00",
      "Command: size= 4, cmd=01 e2 00 1d", "Reply:   Status= 00, Check= 00, Data= 00 00 00 00"};
  for (std::size_t i = 0; i < shown.size(); ++i) {
    EXPECT_EQ(shown[i].rfind(pass[i % 4], 0), 0u) << i << ": " << shown[i];
  }
}

TEST(RovikDriveLinkTest, AHeldReplyRaisesALinkErrorWithinTheTimeOut) {
  RcmSim::SimulatedRcm sim(ManualClock());
  sim.HoldReplies(true);
  const OctaveRun run = Octave(PortVariable(sim) + R"(
r = RovikDrive(port, 'ReplyTimeout', 300, 'StopOnClose', false);
t = tic;
try
  r.WheelUpdate();
catch err
  printf('<%s|%s>\n', err.identifier, err.message);
end
printf('elapsed %.3f\n', toc(t));
% Calls that make no exchange, or are refused before one, are not told the
% failed call's outcome.
r.Position(); r.SetOdometry(0, 0, 0); r.debugging(false);
try
  r.Move('a', 0);
catch err
  printf('<%s>\n', err.identifier);
end
)");

  ASSERT_EQ(run.exitStatus, 0) << run;
  // Both packets go out; the call waits out the time-out once, nothing longer.
  EXPECT_EQ(sim.PacketCount(), 2u);
  const std::size_t at = run.output.find("elapsed ");
  ASSERT_NE(at, std::string::npos) << run;
  const double elapsed = std::stod(run.output.substr(at + 8));
  EXPECT_GE(elapsed, 0.3);
  // Bounds wide enough for a loaded machine.
  EXPECT_LT(elapsed, 2 * 0.3 + 1.0);
  EXPECT_EQ(run.output.substr(0, at),
            "failure on read!\n"
            "failure on read!\n"
            "<RovikDrive:link|RovikDriveMex: WheelUpdate: the robot did not answer (2 of 2 "
            "exchanges failed); ReplyTimeout is 300 ms>\n");
  EXPECT_EQ(run.output.substr(run.output.find('\n', at) + 1), "<RovikDrive:argument>\n") << run;
}

TEST(RovikDriveLinkTest, GarbledRepliesRaiseALinkErrorUnlessTheReplyCheckIsOff) {
  // Six random bytes for each 4-byte query: the noise of a wrong rate or a
  // port that is not the robot's.
  const TestSupport::FakeLine line(TestSupport::FakeLine::Answer::kGarbled);
  const OctaveRun run = Octave("port = " + Quoted(line.Path()) + R"(;
r = RovikDrive(port, 'StopOnClose', false);
try
  [right, left] = r.EncoderPosition();
  printf('<read %d %d>\n', right, left);
catch err
  printf('<%s|%s>\n', err.identifier, err.message);
end
r.close();
r = RovikDrive(port, 'StopOnClose', false, 'ReplyCheck', false);
[right, left] = r.EncoderPosition();
printf('<read>\n');
)");

  ASSERT_EQ(run.exitStatus, 0) << run;
  EXPECT_NE(run.output.find(
                "<RovikDrive:link|EncoderPosition: the robot's replies were "
                "garbled (2 of 2 exchanges); is the line at 250000 baud and is anything else on "
                "it?>\n"),
            std::string::npos)
      << run;
  // The driver says which reply it refused, once for each.
  EXPECT_EQ(LinesBetween("<start>\n" + run.output, "<start>", "<read>").size(), 3u) << run;
}

// Close, as Python's close does, says when the stop went unanswered, once the
// port is free; an object cleared unclosed warns of it instead, since a
// destructor cannot raise.
TEST(RovikDriveLinkTest, AnUnansweredStopOnCloseRaisesALinkErrorAfterFreeingThePort) {
  RcmSim::SimulatedRcm sim(ManualClock());
  sim.HoldReplies(true);
  const OctaveRun run = Octave(PortVariable(sim) + R"(
r = RovikDrive(port, 'ReplyTimeout', 200);
try
  r.close();
  printf('<returned>\n');
catch err
  printf('<%s|%s>\n', err.identifier, err.message);
end
r.close();
again = RovikDrive(port, 'ReplyTimeout', 200);
lastwarn('');
clear again
[message, identifier] = lastwarn();
printf('<warned %s|%s>\n', identifier, message);
printf('<end>\n');
)");

  ASSERT_EQ(run.exitStatus, 0) << run;
  const std::string said = "the stop was not answered; the wheels may still be turning";
  EXPECT_EQ(
      LinesBetween("<start>\n" + run.output, "<start>", "<end>"),
      (std::vector<std::string>{"failure on read!", "RovikDrive: the line above came 7 more times",
                                "<RovikDrive:link|RovikDriveMex: close: " + said + ">",
                                "failure on read!", "RovikDrive: the line above came 7 more times",
                                "<warned RovikDrive:link|RovikDriveMex: close: " + said + ">"}))
      << run;
  // Both stops went out in full; the second close had nothing left to stop.
  EXPECT_TRUE(SamePackets(Join({kStopSequence, kStopSequence}), sim.Packets()));
}

struct LineFaultCase {
  const char* name;
  void (*fault)(RcmSim::SimulatedRcm& sim);
  const char* message;  // only a time-out names ReplyTimeout
};

void PrintTo(const LineFaultCase& testCase, std::ostream* out) { *out << testCase.name; }

const LineFaultCase kLineFaultCases[] = {
    {"HungUp", [](RcmSim::SimulatedRcm& sim) { sim.HangUpAfter(0); },
     "EncoderPosition: the line to the robot failed (2 of 2 exchanges): the port hung up or its "
     "device went away"},
    {"ReplyTwice", [](RcmSim::SimulatedRcm& sim) { sim.DuplicateReplies(1); },
     "EncoderPosition: the robot's replies were out of step with its packets (1 of 2 "
     "exchanges): replies came late or twice; is anything else on the line?"},
};

class RovikDriveLineFaultTest : public testing::TestWithParam<LineFaultCase> {};

TEST_P(RovikDriveLineFaultTest, TheLinkErrorSaysHowTheLineFailed) {
  RcmSim::SimulatedRcm sim(ManualClock());
  GetParam().fault(sim);
  const OctaveRun run = Octave(PortVariable(sim) + R"(
r = RovikDrive(port, 'ReplyTimeout', 300, 'StopOnClose', false);
try
  r.EncoderPosition();
catch err
  printf('<%s|%s>\n', err.identifier, err.message);
end
)");

  ASSERT_EQ(run.exitStatus, 0) << run;
  EXPECT_NE(run.output.find(std::string("<RovikDrive:link|") + GetParam().message + ">\n"),
            std::string::npos)
      << run;
}

INSTANTIATE_TEST_SUITE_P(LineFault, RovikDriveLineFaultTest, testing::ValuesIn(kLineFaultCases),
                         [](const testing::TestParamInfo<LineFaultCase>& paramInfo) {
                           return std::string(paramInfo.param.name);
                         });

// A robot that is switched off must not hold Octave, which cannot interrupt a
// MEX call, for every exchange of a long call: the first unanswered exchange
// waits out the time-out, the rest of the call's packets still go out (a stop
// must always be tried) without waiting as long, and the next call waits the
// whole time-out again. The odometer runs, as in a lab session.
TEST(RovikDriveLinkTest, ASilentRobotCostsACallOneTimeOutNotOnePerExchange) {
  RcmSim::SimulatedRcm sim(ManualClock());
  sim.HoldReplies(true);
  const OctaveRun run = Octave(PortVariable(sim) + R"(
r = RovikDrive(port, 'ReplyTimeout', 500);
r.OdometryInit(20);
calls = {@() r.WheelInit(), @() r.WheelUpdate()};
for k = 1:numel(calls)
  t = tic;
  try
    calls{k}();
  catch err
    printf('<%s>\n', err.identifier);
  end
  printf('elapsed %.3f\n', toc(t));
end
t = tic;
clear r calls
printf('elapsed %.3f\n', toc(t));
)");

  ASSERT_EQ(run.exitStatus, 0) << run;
  EXPECT_TRUE(
      SamePackets(Join({Init(), kUpdate, kStopSequence}), WithoutPositionQueries(sim.Packets())));
  std::vector<double> elapsed;
  std::istringstream in(run.output);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("elapsed ", 0) == 0) elapsed.push_back(std::stod(line.substr(8)));
  }
  ASSERT_EQ(elapsed.size(), 3u) << run;
  EXPECT_EQ(std::count(run.output.begin(), run.output.end(), '<'), 2) << run;
  // One exchange per call waits the whole 0.5 s, and the odometer's pass in
  // progress adds at most one more; 18 and 8 exchanges at 0.5 s would be 9 s
  // and 4 s. Bounds wide enough for a loaded machine.
  for (std::size_t i = 0; i < elapsed.size(); ++i) {
    EXPECT_GE(elapsed[i], 0.5) << "call " << i << "\n" << run;
    EXPECT_LT(elapsed[i], 3.0) << "call " << i << "\n" << run;
  }
}

// An odometer on a line that failed says so twenty times a second; a session
// left alone must not come back to thousands of lines at its next call.
TEST(RovikDriveMessageTest, ALineRepeatedInARowIsShownOnceWithItsCount) {
  RcmSim::SimulatedRcm sim(ManualClock());
  sim.HangUpAfter(0);
  const OctaveRun run = Octave(PortVariable(sim) + R"(
r = RovikDrive(port, 'StopOnClose', false);
r.OdometryInit(20);
pause(1);
printf('<after the pause>\n');
r.Position();
printf('<shown>\n');
)");

  ASSERT_EQ(run.exitStatus, 0) << run;
  const std::vector<std::string> shown = LinesBetween(run.output, "<after the pause>", "<shown>");
  ASSERT_EQ(shown.size(), 2u) << run;
  EXPECT_EQ(shown[0], "failure on read!") << run;
  unsigned more = 0;
  ASSERT_EQ(std::sscanf(shown[1].c_str(), "RovikDrive: the line above came %u more times", &more),
            1)
      << run;
  // At least two passes of two failed reads each in the second, the first shown.
  EXPECT_GE(more, 3u) << run;
}

TEST(RovikDriveLinkTest, CommandTimeoutStopsTheWheelsAndSaysSoAtTheNextCall) {
  RcmSim::SimulatedRcm sim;
  const OctaveRun run = Octave(PortVariable(sim) + R"(
r = RovikDrive(port, 'CommandTimeout', 0.2, 'StopOnClose', false);
r.RightWheel(0.1);
pause(0.6);
printf('<after the pause>\n');
r.Position();
printf('<shown>\n');
)");

  ASSERT_EQ(run.exitStatus, 0) << run;
  const std::vector<Bytes> right =
      Join({Power(kDrivePower), {Long(kRight, kSetVelocity, Raw(kVelocityScale * 0.1))}, kUpdate});
  EXPECT_TRUE(SamePackets(Join({right, kStopSequence}), sim.Packets()));
  EXPECT_EQ(LinesBetween(run.output, "<after the pause>", "<shown>").size(), 1u) << run;
  EXPECT_EQ(run.output.find("<after the pause>"), 0u) << run;
}

struct EndingCase {
  const char* name;
  const char* options;  // of the first object
  const char* ending;   // Octave statements that end the first object
  bool stops;           // whether the stop sequence is sent
  bool reopens;         // whether the script opens the port again afterwards
};

void PrintTo(const EndingCase& testCase, std::ostream* out) { *out << testCase.name; }

const EndingCase kEndingCases[] = {
    {"ClearVariable", "", "clear r", true, true},
    // Each time with a method plug-in of the class folder loaded beforehand,
    // and (where the object lives on) called again afterwards.
    {"ClearAll", "", "r.Position(); clear all", true, true},
    {"ClearFunctionsKeepsTheObject", "",
     "r.Position(); clear functions; r.Position(); r.WheelUpdate(); clear r", true, true},
    {"ClearMexKeepsTheObject", "",
     "r.Position(); clear mex; r.Position(); r.WheelUpdate(); clear r", true, true},
    {"Close", "", "r.close(); r.close()", true, true},
    {"Reassigned", "", "r = 42", true, true},
    {"LeavingOctave", "", "", true, false},
    {"WithoutStopOnClose", ", 'StopOnClose', false", "clear r", false, true},
};

class RovikDriveEndingTest : public testing::TestWithParam<EndingCase> {};

TEST_P(RovikDriveEndingTest, StopsTheOdometerAndTheWheelsAndFreesThePort) {
  const EndingCase& testCase = GetParam();
  RcmSim::SimulatedRcm sim(ManualClock());
  const std::string port = Quoted(sim.PortPath());
  std::string script = "r = RovikDrive(" + port + testCase.options + ");\n" +
                       "r.WheelInit();\n"
                       "r.OdometryInit(50);\n"
                       "pause(0.2);\n" +
                       testCase.ending + ";\n";
  if (testCase.reopens) {
    script += "again = RovikDrive(" + port + ", 'StopOnClose', false);\nagain.WheelUpdate();\n";
  }
  script += "printf('done\\n');\n";
  const OctaveRun run = Octave(script);

  ASSERT_EQ(run.exitStatus, 0) << run;
  EXPECT_EQ(run.output, "done\n") << run;
  const std::vector<Bytes> packets = sim.Packets();
  const std::string ending = testCase.ending;
  const bool updatesFirst = ending.find("r.WheelUpdate()") != std::string::npos;
  std::vector<Bytes> expected = Init();
  if (updatesFirst) expected = Join({expected, kUpdate});
  if (testCase.stops) expected = Join({expected, kStopSequence});
  if (testCase.reopens) expected = Join({expected, kUpdate});
  EXPECT_TRUE(SamePackets(expected, WithoutPositionQueries(packets)));
  // The odometer ran, and ended with its object: no query once the port was
  // open again (the stop itself may overlap its last pass).
  std::size_t queries = 0;
  std::size_t lastQuery = 0;
  for (std::size_t i = 0; i < packets.size(); ++i) {
    if (packets[i].size() == 4 && packets[i][3] == kQueryPosition) {
      ++queries;
      lastQuery = i;
    }
  }
  EXPECT_GE(queries, 2u);
  if (testCase.reopens) {
    EXPECT_LT(lastQuery, packets.size() - kUpdate.size()) << "a query after the port reopened";
  }
}

INSTANTIATE_TEST_SUITE_P(Ending, RovikDriveEndingTest, testing::ValuesIn(kEndingCases),
                         [](const testing::TestParamInfo<EndingCase>& paramInfo) {
                           return std::string(paramInfo.param.name);
                         });

TEST(RovikDriveTwoObjectsTest, TwoRobotsOnTwoPortsWorkSideBySide) {
  RcmSim::SimulatedRcm first(ManualClock());
  RcmSim::SimulatedRcm second(ManualClock());
  first.SetEncoderPosition(kRight, 111);
  second.SetEncoderPosition(kRight, 222);
  const OctaveRun run = Octave(PortVariable(first, "p1") + PortVariable(second, "p2") + R"(
a = RovikDrive(p1, 'StopOnClose', false);
b = RovikDrive(p2, 'StopOnClose', false);
a.RWheelSetVelocity(100);
b.RWheelSetVelocity(200);
[ra, la] = a.EncoderPosition();
[rb, lb] = b.EncoderPosition();
a.close();
b.WheelUpdate();
printf('%d %d\n', ra, rb);
)");

  ASSERT_EQ(run.exitStatus, 0) << run;
  EXPECT_EQ(run.output, "111 222\n");
  const std::vector<Bytes> queries = {Packet(kRight, kQueryPosition),
                                      Packet(kLeft, kQueryPosition)};
  EXPECT_TRUE(SamePackets(Join({Power(kDrivePower), {Long(kRight, kSetVelocity, 100)}, queries}),
                          first.Packets()));
  EXPECT_TRUE(
      SamePackets(Join({Power(kDrivePower), {Long(kRight, kSetVelocity, 200)}, queries, kUpdate}),
                  second.Packets()));
}

// A scratch folder, removed with everything in it.
class ScratchFolder {
 public:
  ScratchFolder() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern =
        std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/rovikdrive-octave-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path = pattern;
  }
  ~ScratchFolder() { std::filesystem::remove_all(path); }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  std::string path;
};

std::string FileContents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A drive that ends in an error while the wheels turn, in a session that goes
// on afterwards, as at Octave's prompt. The session then opens the port again,
// which works only once the first object is gone, and sends an update.
struct ErrorEndingCase {
  const char* name;
  const char* file;  // written to the working directory as `fileName`
  const char* fileName;
  const char* drive;     // the statement that drives and ends in the error
  const char* reopened;  // what the session prints once it has the port again
};

void PrintTo(const ErrorEndingCase& testCase, std::ostream* out) { *out << testCase.name; }

// Stands in for whatever ends a drive early: the user's own mistake, Ctrl-C
// during a pause, a link error.
constexpr char kFailingPause[] = R"(function pause(seconds)
  persistent calls
  if isempty(calls), calls = 0; end
  calls = calls + 1;
  if calls == 10, error('drive:test', 'the drive went wrong'); end
  builtin('pause', seconds);
end
)";

const ErrorEndingCase kErrorEndingCases[] = {
    // A script's variables are the workspace's: the object outlives the error.
    {"AScriptLeavesTheObjectInTheWorkspace",
     "r = RovikDrive(port);\nr.Move(0.2, 0);\nerror('drive:test', 'the drive went wrong');\n",
     "drive_script.m", "drive_script", "<RovikDrive:open>\n<reopened after clear r>\n"},
    {"AScriptWithTryCatchClosesAtTheError",
     "r = RovikDrive(port);\ntry\n  r.Move(0.2, 0);\n  error('drive:test', 'the drive went "
     "wrong');\ncatch err\n  r.close();\n  rethrow(err);\nend\n",
     "drive_script.m", "drive_script", "<reopened>\n"},
    {"AFunctionWithOnCleanupStopsAtTheError",
     "function drive_function(port)\n  r = RovikDrive(port);\n  stop = onCleanup(@() "
     "r.close());\n  r.Move(0.2, 0);\n  error('drive:test', 'the drive went wrong');\nend\n",
     "drive_function.m", "drive_function(port)", "<reopened>\n"},
    {"TheDemoStopsAtTheError", kFailingPause, "pause.m", "rovikdrive_demo(port, 'track.png')",
     "<reopened>\n"},
};

class RovikDriveErrorEndingTest : public testing::TestWithParam<ErrorEndingCase> {};

TEST_P(RovikDriveErrorEndingTest, TheWheelsStopWhenTheObjectGoes) {
  const ErrorEndingCase& testCase = GetParam();
  RcmSim::SimulatedRcm sim;
  const ScratchFolder folder;
  std::ofstream(folder.path + "/" + testCase.fileName) << testCase.file;
  const OctaveRun run = Octave(PortVariable(sim) + "try\n  " + testCase.drive + R"(;
catch err
  printf('<%s>\n', err.identifier);
end
try
  again = RovikDrive(port, 'StopOnClose', false);
  printf('<reopened>\n');
catch err
  printf('<%s>\n', err.identifier);
  clear r
  again = RovikDrive(port, 'StopOnClose', false);
  printf('<reopened after clear r>\n');
end
again.WheelUpdate();
)",
                               folder.path);

  ASSERT_EQ(run.exitStatus, 0) << run;
  EXPECT_EQ(run.output, std::string("<drive:test>\n") + testCase.reopened) << run;
  // It drove, and the stop went out before the session's update.
  const std::vector<Bytes> packets = WithoutPositionQueries(sim.Packets());
  const std::vector<Bytes> ending = Join({kStopSequence, kUpdate});
  ASSERT_GT(packets.size(), ending.size());
  EXPECT_TRUE(
      SamePackets(ending, std::vector<Bytes>(packets.end() - ending.size(), packets.end())));
  EXPECT_GT(sim.TruePose().x, 0.0);
}

INSTANTIATE_TEST_SUITE_P(ErrorEnding, RovikDriveErrorEndingTest,
                         testing::ValuesIn(kErrorEndingCases),
                         [](const testing::TestParamInfo<ErrorEndingCase>& paramInfo) {
                           return std::string(paramInfo.param.name);
                         });

TEST(RovikDriveDemoTest, DrivesTheSquareAndPrintsItsPicture) {
  RcmSim::SimulatedRcm sim;
  const ScratchFolder folder;
  // In the C locale, as in a container or CI, where gnuplot's character set is ASCII.
  const OctaveRun run = Octave(
      "setenv('LC_ALL', 'C');\nrovikdrive_demo(" + Quoted(sim.PortPath()) + ", 'track.png');\n" +
          "printf('warning %s\\n', warning('query', 'Octave:gnuplot-graphics').state);\n" +
          "printf('LC_ALL %s\\n', getenv('LC_ALL'));\n",
      folder.path);

  ASSERT_EQ(run.exitStatus, 0) << run;
  // Octave's warning about drawing with gnuplot, and gnuplot's about its degree
  // sign, are no news to the user; the user's own settings are left as they were.
  EXPECT_EQ(run.errors, "") << run;
  EXPECT_NE(run.output.find("warning on\nLC_ALL C\n"), std::string::npos) << run;
  double x = NAN, y = NAN, theta = NAN;
  const std::size_t at = run.output.find("final pose:");
  ASSERT_NE(at, std::string::npos) << run;
  ASSERT_EQ(std::sscanf(run.output.c_str() + at,
                        "final pose: x = %lf m, y = %lf m, theta = %lf rad", &x, &y, &theta),
            3)
      << run;
  // Around the square and back where it started, as the simulator saw it too;
  // how close depends on how promptly a loaded machine runs the steering loop.
  const RcmSim::Pose truth = sim.TruePose();
  EXPECT_NEAR(truth.x, 0.0, 0.05);
  EXPECT_NEAR(truth.y, 0.0, 0.05);
  EXPECT_NEAR(truth.theta, 2 * M_PI, 0.05);
  // The odometer's arc model spans each pass: passes that a loaded machine
  // stretches cost it millimetres over the 4 m, a missed or doubled pass far more.
  EXPECT_NEAR(x, truth.x, 0.02);
  EXPECT_NEAR(y, truth.y, 0.02);
  EXPECT_NEAR(theta, truth.theta, 0.02);
  EXPECT_NE(run.output.find("figure printed to track.png\n"), std::string::npos) << run;
  const std::string png = FileContents(folder.path + "/track.png");
  EXPECT_GT(png.size(), 2000u);
  EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
}

TEST(RovikDriveDemoTest, WithoutAPortExplainsHowToStartTheSimulator) {
  const OctaveRun run = Octave("rovikdrive_demo();\n");

  ASSERT_EQ(run.exitStatus, 0) << run;
  EXPECT_NE(run.output.find("rcm-sim"), std::string::npos) << run;
  EXPECT_NE(run.output.find("rovikdrive_demo('/dev/pts/7')"), std::string::npos) << run;
}

// The folder as installed, with the driver found in the prefix and nowhere else.
TEST(RovikDriveInstallTest, TheInstalledFolderWorksOnItsOwn) {
  const ScratchFolder prefix;
  const std::string install = std::string(CMAKE_COMMAND) + " --install " PROJECT_BINARY_DIR +
                              " --prefix " + prefix.path + " > /dev/null";
  ASSERT_EQ(std::system(install.c_str()), 0) << install;
  const std::string folder = prefix.path + "/" MATLAB_INSTALL_DIR;
  for (const char* file : {"@RovikDrive/RovikDrive.m", "@RovikDrive/EncoderPosition.mex",
                           "rovikdrive_demo.m", "RovikDriveMex.mex", "ProxSense.mex"}) {
    EXPECT_TRUE(std::filesystem::exists(folder + "/" + file)) << file;
  }

  RcmSim::SimulatedRcm sim(ManualClock());
  const OctaveRun run = RunOctave(PortVariable(sim) + R"(
r = RovikDrive(port, 'StopOnClose', false);
r.WheelUpdate();
r.EncoderPosition();
maps = fileread('/proc/self/maps');
for name = {'libRovikDrive.', 'libRovikDriveGateway', 'RovikDriveMex', 'EncoderPosition'}
  lines = regexp(maps, ['/\S*' name{1} '\S*'], 'match');
  printf('%s %s\n', name{1}, lines{1});
end
)",
                                  folder);

  ASSERT_EQ(run.exitStatus, 0) << run;
  // The update, then the two encoder queries through the class folder's plug-in.
  auto packets = sim.Packets();
  EXPECT_EQ(packets.size(), 4u);
  packets.resize(std::min<std::size_t>(packets.size(), 2));
  EXPECT_TRUE(SamePackets(kUpdate, packets));
  std::istringstream lines(run.output);
  std::size_t found = 0;
  for (std::string name, path; lines >> name >> path;) {
    EXPECT_EQ(path.rfind(prefix.path + "/", 0), 0u) << name << " loaded from " << path;
    ++found;
  }
  EXPECT_EQ(found, 4u) << run;
}

}  // namespace
