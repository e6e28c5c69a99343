// The raw wheel operations, the packet trace and the exchange, through the
// real serial port against the simulated controller.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "TestSupport/SimulatedRobot.h"
#include "TestSupport/WirePackets.h"

using RovikSerialWrapper::RCMotion;
using namespace WirePackets;

namespace {

// The eight packets WheelInit sends to one axis, in order. The last carries the long value
// 53021371, which a later test picks out by its position.
std::vector<Bytes> InitSequence(std::uint8_t axis) {
  return {Packet(axis, 0x39),    Word(axis, 0x75, 256),     Word(axis, 0x80, 0),
          Word(axis, 0x77, 0),   Word(axis, 0xA0, 1),       Long(axis, 0x90, 176),
          Long(axis, 0x91, 176), Long(axis, 0x13, 53021371)};
}

// Joins packet groups in the order given, because the comparison is of one flat sequence.
std::vector<Bytes> Concat(std::initializer_list<std::vector<Bytes>> parts) {
  std::vector<Bytes> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// A raw call and its exact packets; unlike the cases in physical units it has no message, as none
// of these calls may print.
struct OperationCase {
  const char* name;
  std::function<void(RCMotion&)> call;
  std::vector<Bytes> expected;
};

class RawOperations : public SimulatedRobot {};

// Some packets are written out byte by byte, to check the builders as well as the calls. The
// second byte makes the packet sum to zero modulo 256: 01 + 42 + 00 + 77 + 12 + 34 is 0x100. Speed
// calls send drive power first but no update, so a separate WheelUpdate has to follow.
// WheelSetVelocity negates the left value, while WheelSetTurn sends the same sign to both axes.
TEST_F(RawOperations, SendExactlyTheirPackets) {
  // The two encoder cases write here through reference captures, so these must outlive the loop;
  // only the packets are checked, not the values.
  RovikSerialWrapper::EncoderCount r = 0;
  RovikSerialWrapper::EncoderCount l = 0;
  const std::vector<OperationCase> cases = {
      {"WheelInit", [](RCMotion& m) { m.WheelInit(); },
       Concat({InitSequence(1), InitSequence(0), kUpdate})},
      {"WheelUpdate", [](RCMotion& m) { m.WheelUpdate(); }, kUpdate},
      {"WheelSetPower",
       [](RCMotion& m) { m.WheelSetPower(0x1234); },
       {{0x01, 0x42, 0x00, 0x77, 0x12, 0x34}, {0x00, 0x43, 0x00, 0x77, 0x12, 0x34}}},
      {"WheelSetVelocity", [](RCMotion& m) { m.WheelSetVelocity(1000); },
       Concat({kDrive,
               {{0x01, 0xDC, 0x00, 0x11, 0xFF, 0xFF, 0xFC, 0x18},
                {0x00, 0x04, 0x00, 0x11, 0x00, 0x00, 0x03, 0xE8}}})},
      {"LWheelSetVelocity", [](RCMotion& m) { m.LWheelSetVelocity(1000); },
       Concat({kDrive, {Long(1, 0x11, static_cast<std::uint32_t>(-1000))}})},
      {"RWheelSetVelocity -1", [](RCMotion& m) { m.RWheelSetVelocity(0xFFFFFFFF); },
       Concat({kDrive, {{0x00, 0xF3, 0x00, 0x11, 0xFF, 0xFF, 0xFF, 0xFF}}})},
      {"RWheelSetVelocity 256", [](RCMotion& m) { m.RWheelSetVelocity(256); },
       Concat({kDrive, {{0x00, 0xEE, 0x00, 0x11, 0x00, 0x00, 0x01, 0x00}}})},
      {"WheelSetTurn", [](RCMotion& m) { m.WheelSetTurn(1000); },
       Concat({kDrive, {Long(1, 0x11, 1000), Long(0, 0x11, 1000)}})},
      {"WheelKillPower", [](RCMotion& m) { m.WheelKillPower(); },
       Concat({kDrive,
               {Long(1, 0x11, 0), Long(0, 0x11, 0)},
               {Word(1, 0x77, 0), Word(0, 0x77, 0)},
               kUpdate})},
      {"EncoderPosition",
       [&](RCMotion& m) { m.EncoderPosition(r, l); },
       {Packet(0, 0x1D), Packet(1, 0x1D)}},
      {"EncoderVelocity",
       [&](RCMotion& m) { m.EncoderVelocity(r, l); },
       {Packet(0, 0x1E), Packet(1, 0x1E)}},
  };
  for (const OperationCase& c : cases) {
    sim.ClearPackets();
    testing::internal::CaptureStdout();
    c.call(*motion);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << c.name << ": trace is off";
    EXPECT_TRUE(SamePackets(c.expected, sim.Packets())) << c.name;
  }
}

TEST_F(RawOperations, InitialisationValueTravelsMostSignificantByteFirst) {
  motion->WheelInit();
  const auto packets = sim.Packets();
  // Stops the test before the index below could run past the end.
  ASSERT_GE(packets.size(), 8u);
  // Index 7 is the last packet of axis 1, which is initialised first. 53021371 is 0x03290ABB, so
  // the bytes after the command must read 03 29 0a bb.
  EXPECT_EQ(Hex(packets[7]), "01 fb 00 13 03 29 0a bb");
}

// Raw readings come back as the axis holds them, with no sign change for the left wheel. The
// values cover both ends of the range, and 0x01020304 has four different bytes, so a wrong byte
// order would show.
TEST_F(RawOperations, EncoderRepliesAreSigned32BitValues) {
  struct Case {
    std::int32_t right;
    std::int32_t left;
  };
  for (const Case& c : {Case{-2, 5}, Case{INT32_MAX, INT32_MIN}, Case{0x01020304, -0x01020304}}) {
    sim.SetEncoderPosition(0, c.right);
    sim.SetEncoderPosition(1, c.left);
    // Speeds are set crosswise to the positions, so a call that asked for the wrong quantity would
    // return the two values swapped.
    sim.SetActiveVelocity(0, c.left);
    sim.SetActiveVelocity(1, c.right);
    RovikSerialWrapper::EncoderCount right = 0;
    RovikSerialWrapper::EncoderCount left = 0;
    motion->EncoderPosition(right, left);
    EXPECT_EQ(right, c.right);
    EXPECT_EQ(left, c.left);
    motion->EncoderVelocity(right, left);
    EXPECT_EQ(right, c.left);
    EXPECT_EQ(left, c.right);
  }
}

// Every value from 0 to 255 fills a whole data word, out in a speed and back in an encoder reply.
// A serial line not in raw mode would change or swallow some of them, such as 0x0D, 0x11 or 0x13.
TEST_F(RawOperations, EveryByteValueCrossesTheLineBothWays) {
  for (unsigned b = 0; b < 256; ++b) {
    // The multiplication repeats the byte four times: 0xAB gives 0xABABABAB.
    const std::uint32_t pattern = b * 0x01010101u;
    sim.ClearPackets();
    motion->RWheelSetVelocity(pattern);
    const auto packets = sim.Packets();
    // Two drive power packets come before the speed, so the pattern is in the third.
    ASSERT_EQ(packets.size(), 3u);
    EXPECT_EQ(Hex(packets[2]), Hex(Long(0, 0x11, pattern)));

    sim.SetEncoderPosition(0, static_cast<std::int32_t>(pattern));
    RovikSerialWrapper::EncoderCount right = 0;
    RovikSerialWrapper::EncoderCount left = 0;
    motion->EncoderPosition(right, left);
    EXPECT_EQ(static_cast<std::uint32_t>(right), pattern) << "byte " << b;
  }
}

// Pins the trace text exactly, for replies with and without data. The first encoder reply has the
// data 01 02 03 04, which sum to 0x0a, so its check byte is f6; four ff bytes sum to 0x3fc, which
// gives 04.
TEST_F(RawOperations, TraceShowsEachCommandAndReply) {
  motion->debugging(true);
  sim.SetEncoderPosition(0, 0x01020304);
  sim.SetEncoderPosition(1, -1);
  testing::internal::CaptureStdout();
  motion->WheelUpdate();
  RovikSerialWrapper::EncoderCount right = 0;
  RovikSerialWrapper::EncoderCount left = 0;
  motion->EncoderPosition(right, left);
  motion->WheelSetPower(0x4CC0);
  // This call sends drive power on its own account, so the same two power commands appear twice in
  // the trace: once from the line above and once from here.
  motion->RWheelSetVelocity(0x80000001);
  const std::string trace = testing::internal::GetCapturedStdout();
  // The simulator answers with status 0 and a checksum that makes its reply sum to zero.
  EXPECT_EQ(trace,
            "Command: size= 4, cmd=01 e5 00 1a\n"
            "Reply:   Status= 00, Check= 00, Data=\n"
            "Command: size= 4, cmd=00 e6 00 1a\n"
            "Reply:   Status= 00, Check= 00, Data=\n"
            "Command: size= 4, cmd=00 e3 00 1d\n"
            "Reply:   Status= 00, Check= f6, Data= 01 02 03 04\n"
            "Command: size= 4, cmd=01 e2 00 1d\n"
            "Reply:   Status= 00, Check= 04, Data= ff ff ff ff\n"
            "Command: size= 6, cmd=01 7c 00 77 4c c0\n"
            "Reply:   Status= 00, Check= 00, Data=\n"
            "Command: size= 6, cmd=00 7d 00 77 4c c0\n"
            "Reply:   Status= 00, Check= 00, Data=\n"
            "Command: size= 6, cmd=01 7c 00 77 4c c0\n"
            "Reply:   Status= 00, Check= 00, Data=\n"
            "Command: size= 6, cmd=00 7d 00 77 4c c0\n"
            "Reply:   Status= 00, Check= 00, Data=\n"
            "Command: size= 8, cmd=00 6e 00 11 80 00 00 01\n"
            "Reply:   Status= 00, Check= 00, Data=\n");
  // Switching the trace off must work on a live object too: the same update now prints nothing.
  motion->debugging(false);
  testing::internal::CaptureStdout();
  motion->WheelUpdate();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

// Two encoder queries and two update packets make four exchanges, and each must report its failure
// once and return. Without an end to the waiting, the test would hang here.
TEST_F(RawOperations, HangUpDuringAReplyIsReportedAndNothingHangs) {
  if (!RcmSim::SimulatedRcm::ClientSeesHangUps()) GTEST_SKIP() << kHangUpsUnseen;
  // A true reading of 77 and a start value of -1 both differ from the expected 0, so the zero can
  // come only from the failed read.
  sim.SetEncoderPosition(1, 77);
  sim.HangUpAfter(3);
  RovikSerialWrapper::EncoderCount right = -1;
  RovikSerialWrapper::EncoderCount left = -1;
  testing::internal::CaptureStdout();
  motion->EncoderPosition(right, left);
  motion->WheelUpdate();
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "failure on read!\nfailure on read!\nfailure on read!\nfailure on read!\n");
  // The bytes that never came read as zero.
  EXPECT_EQ(left, 0);
}

// The lock is shared by all RCMotion objects, so a failed exchange that kept it would block every
// other robot in the process. A second object on its own port shows that it was released: its
// update would otherwise never finish.
TEST_F(RawOperations, TheCommandLockIsFreeAgainAfterAFailedRead) {
  if (!RcmSim::SimulatedRcm::ClientSeesHangUps()) GTEST_SKIP() << kHangUpsUnseen;
  sim.HangUpAfter(1);
  testing::internal::CaptureStdout();
  motion->WheelUpdate();
  // The text is dropped, since the failure message is tested elsewhere; the call is still needed
  // to end the capture.
  testing::internal::GetCapturedStdout();

  RcmSim::SimulatedRcm other;
  RCMotion second;
  ASSERT_TRUE(second.RCMInit(other.PortPath().c_str()));
  second.WheelUpdate();
  EXPECT_TRUE(SamePackets(kUpdate, other.Packets()));
}

// Without RCMInit there is no port, so all four exchanges fail at the read. The outputs must be
// overwritten with 0 rather than keep their -1.
TEST(UnboundRCMotion, ReportsFailedReadsAndSendsNothing) {
  RCMotion motion;
  RovikSerialWrapper::EncoderCount right = -1;
  RovikSerialWrapper::EncoderCount left = -1;
  testing::internal::CaptureStdout();
  motion.WheelUpdate();
  motion.EncoderPosition(right, left);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "failure on read!\nfailure on read!\nfailure on read!\nfailure on read!\n");
  EXPECT_EQ(right, 0);
  EXPECT_EQ(left, 0);
}

// Two robots with two threads each make the lock contended both within one port and between ports.
TEST(SharedCommandLock, ExchangesNeverOverlapAcrossThreadsAndPorts) {
  RcmSim::SimulatedRcm simA;
  RcmSim::SimulatedRcm simB;
  // A slow reply keeps each exchange open long enough for an overlap to show.
  simA.DelayReplies(std::chrono::microseconds(300));
  simB.DelayReplies(std::chrono::microseconds(300));
  RCMotion a;
  RCMotion b;
  ASSERT_TRUE(a.RCMInit(simA.PortPath().c_str()));
  ASSERT_TRUE(b.RCMInit(simB.PortPath().c_str()));

  constexpr int kRounds = 40;
  std::vector<std::thread> callers;
  // Each object appears twice, so two threads share it. The lambda copies the pointer, because the
  // loop variable changes while the threads run.
  for (RCMotion* m : {&a, &a, &b, &b}) {
    callers.emplace_back([m] {
      for (int i = 0; i < kRounds; ++i) {
        RovikSerialWrapper::EncoderCount right = 0;
        RovikSerialWrapper::EncoderCount left = 0;
        m->WheelSetVelocity(static_cast<std::uint32_t>(i));
        m->EncoderPosition(right, left);
      }
    });
  }
  // All threads must have ended before the counts and timings are read, or packets would still be
  // arriving.
  for (auto& t : callers) t.join();

  EXPECT_TRUE(simA.Faults().empty());
  EXPECT_TRUE(simB.Faults().empty());
  // A round sends two power packets, two speeds and two encoder queries, so two threads with 40
  // rounds each make 2 * 40 * 6 = 480 packets per robot.
  EXPECT_EQ(simA.PacketCount(), 2u * kRounds * 6);
  EXPECT_EQ(simB.PacketCount(), 2u * kRounds * 6);

  // An exchange holds the lock at least from its packet's first byte to the
  // start of its reply, so no two such spans may overlap, on any port.
  std::vector<RcmSim::SimulatedRcm::Timing> all = simA.Timings();
  const auto fromB = simB.Timings();
  all.insert(all.end(), fromB.begin(), fromB.end());
  // Once sorted by start, comparing neighbours is enough: if each span ends before the next one
  // begins, no two spans further apart can overlap either.
  std::sort(all.begin(), all.end(),
            [](const auto& x, const auto& y) { return x.firstByte < y.firstByte; });
  for (std::size_t i = 1; i < all.size(); ++i) {
    ASSERT_LE(all[i - 1].replyStarted, all[i].firstByte)
        << "exchange " << i << " overlaps its predecessor";
  }
}

}  // namespace
