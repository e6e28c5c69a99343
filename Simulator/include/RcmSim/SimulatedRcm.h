// A simulated robot control module on a pseudo-terminal. It plays the
// controller on the master side; a client opens PortPath() like a serial port.
// Written from the wire format alone: it shares no code with the driver.
//
// On Windows the same class is a client of `rcm-sim --serve` on the machine
// that runs Wine (address HOST:PORT in the environment variable RCM_SIM_SERVER):
// each object has a simulator of its own there, and PortPath() is the COM port
// that the Wine prefix maps to its line. There the constructor throws
// std::runtime_error when that server cannot be reached.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace RcmSim {

struct Pose {
  double x = 0.0;      // metres
  double y = 0.0;      // metres
  double theta = 0.0;  // radians, counter-clockwise positive, not wrapped
};

struct Options {
  // Pace every byte in both directions as a 250000 baud 8N1 line does (40 us a byte).
  bool paceAsWire = false;
  // Time stands still until AdvanceClock(); otherwise it follows the steady clock.
  bool manualClock = false;
  // Every query reply carries, instead of its value, the number of the packet
  // it answers: 1, 2, 3 ... for every well-formed packet received since
  // construction, answered or not (ClearPackets() does not start it again).
  bool stampReplies = false;
  // Receives one line per packet, reply and fault ("rx 00 e6 00 1a", "tx 00 00",
  // "fault ..."), called from the simulator's own thread, never under its lock.
  // Not on Windows, where the simulator runs in another process: the
  // constructor refuses it there with std::invalid_argument.
  std::function<void(const std::string& line)> trace;
  // Receives one readable line per packet, saying what the robot does: a wheel
  // put in motion at its speed in m/s (forward positive, either wheel), a
  // wheel and the robot stopping, drive power, a query and its answer, a
  // set-up command. Called as `trace` is, and like it not on Windows.
  std::function<void(const std::string& line)> log;
};

class SimulatedRcm {
 public:
  static constexpr double kVelocityScale = 1644830.3336845355;  // units per m/s
  static constexpr double kMetresPerCount = 6.13591796875e-06;  // metres per encoder count
  static constexpr double kTrack = 0.3429;                      // metres between the wheels

  // Opens the pseudo-terminal (raw line, held open on the slave side too) and
  // starts answering. Throws std::runtime_error when no pseudo-terminal can be had.
  explicit SimulatedRcm(Options options = {});
  ~SimulatedRcm();
  SimulatedRcm(const SimulatedRcm&) = delete;
  SimulatedRcm& operator=(const SimulatedRcm&) = delete;

  // The device path for the client, e.g. /dev/pts/7; on Windows a COM port, e.g. COM10.
  // Another one after ReplaceLine().
  std::string PortPath() const;

  // Whether a client of PortPath() sees HangUpAfter() as reads that fail. Not
  // so on Windows under Wine, whose ReadFile on a hung-up line returns what it
  // has and then never returns again.
  static bool ClientSeesHangUps();

  // Every well-formed packet received, in order, as it was on the wire.
  std::vector<std::vector<std::uint8_t>> Packets() const;
  std::size_t PacketCount() const;
  void ClearPackets();
  // Waits until at least `count` packets were recorded since the last clear.
  bool WaitForPackets(std::size_t count, std::chrono::milliseconds timeout) const;
  // When each recorded packet's first byte arrived, when its reply began to go
  // out and when it was fully written, in the order of Packets(); lets tests see
  // whether exchanges overlap. Replies finished by one write share `replied`. A
  // time not reached yet stays at the clock's epoch.
  // A client has its whole reply only after `replyStarted`, so one exchange at a
  // time means no packet's first byte comes between another's first byte and
  // its `replyStarted`.
  struct Timing {
    std::chrono::steady_clock::time_point firstByte;
    std::chrono::steady_clock::time_point replyStarted;
    std::chrono::steady_clock::time_point replied;
  };
  std::vector<Timing> Timings() const;
  // One line per malformed input: bad checksum, unknown opcode, stray bytes.
  std::vector<std::string> Faults() const;

  // Controller state, per axis (0 right, 1 left).
  std::uint16_t Power(int axis) const;
  std::int32_t PendingVelocity(int axis) const;  // set, not yet updated
  std::int32_t ActiveVelocity(int axis) const;   // in effect since the last update
  void SetActiveVelocity(int axis, std::int32_t velocity);
  std::int32_t EncoderPosition(int axis) const;
  void SetEncoderPosition(int axis, std::int32_t counts);
  // Pose integrated exactly from the active wheel velocities.
  Pose TruePose() const;
  void SetTruePose(const Pose& pose);

  // With manualClock: moves time forward, advancing encoders and the true pose.
  void AdvanceClock(std::chrono::microseconds dt);

  // Fault injection, each for the replies that follow.
  // Replies are held back (not sent) while on; turning it off sends them all
  // in one write.
  void HoldReplies(bool on);
  // While holding: lets the next `count` replies out, the oldest held first;
  // a count not used up yet lets replies still to come pass. HoldReplies()
  // cancels what is left of it.
  void ReleaseHeldReplies(std::size_t count);
  // Each reply goes out in pieces of these sizes (the last piece takes the rest),
  // with `gap` between pieces. An empty list restores whole replies.
  void SplitReplies(std::vector<std::size_t> pieces, std::chrono::microseconds gap);
  // Each reply leaves this long after its packet arrived, in order, however
  // many wait meanwhile; packets are still read and recorded.
  void DelayReplies(std::chrono::microseconds delay);
  // While on, each reply's check byte is one off, so its bytes no longer sum to 0.
  void CorruptReplies(bool on);
  // That share of the replies sent from now on, 0 to 1 and spread evenly (0.25:
  // every fourth, starting with the fourth), has its check byte one off as with
  // CorruptReplies(). 0 ends it. Throws std::invalid_argument outside 0 to 1.
  void CorruptSomeReplies(double fraction);
  // While on, nothing is answered: replies not begun yet are discarded, and each
  // packet that arrives is recorded and acted on but gets no reply. Bytes from
  // SendGarbage() still go out.
  void SilenceReplies(bool on);
  // The next reply is cut after `bytes` bytes and the line hangs up (the master
  // side is closed); the client's reads then fail.
  void HangUpAfter(std::size_t bytes);
  // The next `count` well-formed packets are recorded but get no reply, as if
  // lost on the line. Replaces what is left of an earlier call; 0 ends it.
  void DropReplies(std::size_t count);
  // The replies to the next `count` packets answered go out twice, back to
  // back in one write (one reply to SplitReplies and HangUpAfter). Replaces
  // what is left of an earlier call.
  void DuplicateReplies(std::size_t count);
  // The replies to the next `count` packets answered come after `bytes` bytes
  // of 0xa5, in the same write: an odd byte, so fewer than 256 of them never
  // sum to 0 as a reply does. Replaces what is left of an earlier call.
  void GarbleBeforeReplies(std::size_t bytes, std::size_t count);
  // Puts these bytes on the line at once, unasked: ahead of replies that are
  // held or delayed, behind one already going out.
  void SendGarbage(std::vector<std::uint8_t> bytes);

  // The line itself. Neither is on Windows, where the COM port belongs to
  // Wine's prefix: both throw std::logic_error there.
  // Closes the line now, as a cable pulled out: the client's reads fail and what
  // was not sent is lost. Returns once the line is closed.
  void HangUp();
  // Moves the controller to a new pseudo-terminal with another PortPath(), as
  // the same controller on a new cable: its state (power, velocities, encoders,
  // pose, packets recorded, faults set) carries over and the clock runs on. The
  // old line hangs up if it has not. Throws std::runtime_error when no
  // pseudo-terminal can be had, leaving the old line as it was.
  void ReplaceLine();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl;
};

}  // namespace RcmSim
