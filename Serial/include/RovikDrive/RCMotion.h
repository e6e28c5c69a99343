// RovikDrive: drives a two-wheeled differential-drive robot through its robot
// control module (RCM) over a serial line.
//
// Every call that talks to the RCM makes one or more command/reply exchanges
// and blocks until each reply has arrived, or until the reply time-out when one
// is set (SetReplyTimeout). A failed exchange prints "failure on read!" and the
// call goes on and returns normally; RCMInit reports failure by its result, and
// every call's outcome (exchanges made, failed, timed out, refused) is a value:
// RCMotion::LastCall(), put into words by Describe(). All lines the object
// prints go to standard output through std::cout, or to its message sink, once
// the call that printed them has left every lock of the driver.
//
// Replies carry no sequence number, so a reply is known to be a packet's own
// only from the line's order. After any exchange that missed its reply (or got
// one refused, or one followed by bytes nobody asked for), a query is written
// only once no reply given up on can still come (4 x the reply time-out after
// its packet, or sooner once its bytes came) and the line has been quiet for
// 20 ms, and its reply is taken only if nothing follows it within 20 ms. A
// query that cannot be written within its wait fails as timed out, its value
// 0. Command packets are written at once whatever the line owes, so stops
// always go out. A value is therefore never taken from another packet's reply
// unless that reply comes more than 4 x the time-out after its packet.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "RovikDrive/Export.h"
#include "RovikDrive/Motion.h"

namespace RovikSerialWrapper {

// The raw operations' 32-bit values: `long` and `unsigned long` on Windows,
// where those are 32 bits wide, the fixed-width types elsewhere.
#if defined(_WIN32)
using EncoderCount = long;
using RawVelocity = unsigned long;
#else
using EncoderCount = std::int32_t;
using RawVelocity = std::uint32_t;
#endif

// Counters of one object's exchanges since its construction.
struct LinkStatistics {
  std::uint64_t exchanges = 0;            // packets written and answered or given up on
  std::uint64_t failures = 0;             // exchanges whose reply did not arrive in full
  std::uint64_t timeouts = 0;             // failures because the reply time-out ran out
  std::uint64_t badReplies = 0;           // failures because the reply check refused the reply
  std::uint64_t outOfStep = 0;            // failures because other bytes came with the reply
  std::uint64_t lastRoundTripMicros = 0;  // start of the write to the whole reply, last good one
  std::uint64_t maxRoundTripMicros = 0;   // the longest good round trip
};

// What one public call that talks to the RCM did, as RCMotion::LastCall() tells it.
struct CallOutcome {
  // exchanges the call made: packets written, and queries held back because
  // the line still owed replies
  std::uint32_t exchanges = 0;
  std::uint32_t failures = 0;  // exchanges that got no usable reply (all kinds below included)
  // failures because the reply time-out ran out, or a query could not be
  // written within it
  std::uint32_t timeouts = 0;
  std::uint32_t badReplies = 0;  // complete replies refused by the reply check (SetReplyCheck)
  std::uint32_t outOfStep = 0;   // complete replies not taken: other bytes came with them
};

// The one sentence that says why a call failed, for people ("the robot did not
// answer (2 of 2 exchanges failed)", ...); empty when nothing failed.
ROVIKDRIVE_API std::string Describe(const CallOutcome& outcome);

// What a printed line is: a packet trace (debugging), a failed exchange or
// port ("failure on read!", the reply check's refusal, the port's messages),
// or a notice of something the driver did for the caller (a stop, a refusal).
enum class LineKind { Trace, Failure, Notice };

// The settings of one object's link, with the defaults an object has until
// they are set; RCMotion::Apply sets them all at once.
struct LinkOptions {
  std::uint32_t replyTimeoutMs = 0;    // wait for each reply from its write; 0: no limit
  std::uint32_t afterMissMs = 1;       // wait per reply for the rest of a call after a miss
  bool replyCheck = false;             // refuse replies whose bytes do not sum to 0
  double commandTimeoutSeconds = 0.0;  // stop the wheels after this long without a command; 0: off
  bool stopOnClose = false;            // stop the wheels on destruction and on a new RCMInit
  bool lowLatency = true;              // ask a USB adapter to pass bytes on at once (Linux)
};

// One pass of the odometer: the pose and the speed from the same two encoder
// readings, with that pass's outcome.
struct OdometrySample {
  std::uint64_t sequence = 0;    // answered passes since OdometryInit, the first being 1
  std::int64_t stampMicros = 0;  // system clock at the reading, microseconds since the epoch
  double x = 0.0;                // metres
  double y = 0.0;                // metres
  double theta = 0.0;            // radians, counter-clockwise positive, not wrapped
  double v = 0.0;    // m/s forward, from the encoders since the previous pass (0 on the first)
  double w = 0.0;    // rad/s counter-clockwise, likewise
  CallOutcome pass;  // the pass's two exchanges
};

// Receives each pass of the object's odometer as it ends, on the odometer's
// thread, with no lock of the driver's held: `answered` with the pass's
// reading, as WaitOdometry would give it; otherwise a pass that failed, of
// which only `sample.pass` and `sample.stampMicros` hold. The next pass waits
// for it. It may call any member but OdometryInit, SetOdometryObserver and
// the destructor.
using OdometryObserver = void (*)(bool answered, const OdometrySample& sample, void* context);

// Receives each line the object prints, whole and ending in "\n", one call per
// line, on the caller's threads or the odometer's or watchdog's, in the order
// each thread printed them, once the call that printed them has left every
// driver lock. It is called with no lock of the driver's held: it may use
// other RCMotion objects freely, and on this object only SetReplyTimeout,
// SetReplyCheck, Statistics and LastCall. It may be called from two threads
// at once.
using MessageSink = void (*)(const char* line, void* context);
// The same, told what kind of line it is.
using MessageSinkWithKind = void (*)(LineKind kind, const char* line, void* context);

// One command packet as it goes on the wire; only the first `size` bytes count.
struct PWDCmd_t {
  std::uint8_t bytes[10];
  std::uint8_t size;  // 4, 6 or 8
};

// One reply as read from the wire: status, checksum, then data.
struct PWDReply_t {
  std::uint8_t bytes[8];
  std::uint32_t size;  // bytes to read: 2 for a command, 6 for a query
};

class SerialPort;
class OdometryThread;

// The robot base. Axis 0 is the right wheel, axis 1 the left wheel; forward is a
// positive velocity on axis 0 and a negative one on axis 1. Velocities travel as
// 32-bit two's complement patterns, encoder values are signed 32-bit counts.
class ROVIKDRIVE_API RCMotion {
 public:
  // An unbound object: no port, trace off, no odometer, no time-outs.
  RCMotion();
  // Stops the wheels if SetStopOnClose(true), ends the watchdog and the
  // odometer (within one exchange), then closes the port.
  ~RCMotion();

  // The object owns its port and its odometer; a copy would release them twice.
  RCMotion(const RCMotion&) = delete;
  RCMotion& operator=(const RCMotion&) = delete;

  // Opens "COMn" (Linux: /dev/ttyS(n-1)) or a device path exclusively at 250000
  // baud 8N1 raw; false after printing why. On a bound object it moves to the
  // new device, releasing the old one, only once the new one is ready. Calls
  // at once on one object take turns.
  bool RCMInit(const char* name);
  // Turns the trace of every packet and reply of this object (the odometer's too) on or off.
  void debugging(bool on);

  // The initialisation sequence for the left axis, then the right, then an update
  // (18 exchanges); once after the RCM is switched on, before driving.
  void WheelInit();
  // Sets the drive power of both axes, left first (2 exchanges).
  void WheelSetPower(std::uint16_t power);
  // Makes the velocities set by the ...SetVelocity calls take effect, left axis first (2
  // exchanges).
  void WheelUpdate();
  // Drive power, then `velocity` forward on both wheels (negated on the left axis),
  // in controller units; takes effect at the next WheelUpdate (4 exchanges).
  void WheelSetVelocity(RawVelocity velocity);
  // Drive power, then `velocity` forward on the left wheel only (axis 1, negated);
  // takes effect at the next WheelUpdate (3 exchanges).
  void LWheelSetVelocity(RawVelocity velocity);
  // Drive power, then `velocity` on the right wheel only (axis 0, unchanged);
  // takes effect at the next WheelUpdate (3 exchanges).
  void RWheelSetVelocity(RawVelocity velocity);
  // Drive power, then the same `velocity` on both axes, so the robot spins in
  // place; takes effect at the next WheelUpdate (4 exchanges).
  void WheelSetTurn(RawVelocity velocity);
  // Velocity 0 on both wheels, power 0, update: the robot stops (8 exchanges).
  void WheelKillPower();
  // Both encoders' positions in counts, right first; the left counts down when
  // the robot moves forward. A value whose reply failed reads 0 (2 exchanges).
  void EncoderPosition(EncoderCount& right, EncoderCount& left);
  // Both encoders' velocities in controller units, as EncoderPosition (2 exchanges).
  void EncoderVelocity(EncoderCount& right, EncoderCount& left);

  // Drives at v m/s forward and w rad/s counter-clockwise at once, both scaled
  // down together so that neither wheel exceeds 1.75 m/s; a non-finite argument
  // stops the wheels and prints why (6 exchanges).
  void Move(double v, double w);
  // Sets the left wheel's ground speed in m/s (clamped to ±1.75) at once; NaN
  // stops that wheel and prints why (5 exchanges).
  void LeftWheel(double speed);
  // Sets the right wheel's ground speed in m/s, as LeftWheel (5 exchanges).
  void RightWheel(double speed);
  // The measured linear (m/s, forward positive) and angular (rad/s,
  // counter-clockwise positive) velocity from the encoders (2 exchanges).
  void Velocity(double& v, double& w);

  // (Re)starts the odometer: a thread that reads both encoders `rate` times a
  // second and integrates the pose from (0, 0, 0). A rate that is not positive,
  // is NaN or gives a period beyond 32 bits prints why and changes nothing.
  void OdometryInit(double rate);
  // Sets the odometer's pose (metres, metres, radians); no effect without an
  // odometer or while OdometryInit replaces it. Never waits for an exchange.
  void SetOdometry(double x, double y, double theta);
  // The odometer's pose (metres, metres, radians); (0, 0, 0) without an odometer
  // or while OdometryInit replaces it. Never waits for an exchange.
  void Position(double& x, double& y, double& theta);

  // Limits the wait for each reply to `ms` milliseconds from its write; 0 (the
  // default) waits without limit. Kept across RCMInit. Same as SetReplyTimeout(ms, ms).
  void SetReplyTimeout(std::uint32_t ms);
  // As above, and once one reply of a public call did not come within `ms`, the
  // rest of that call's exchanges wait at most `afterMissMs` (at most `ms`) each;
  // their command packets are all still written, and the next call waits `ms`
  // again; `afterMissMs` 0 makes every exchange after the miss fail at once.
  // An exchange may wait its limit twice over, plus 20 ms: once before a
  // query's write, for the line to owe nothing (see the top of this header),
  // once for the reply, and 20 ms for the line to stay quiet after a reply on
  // a line that was out of step; beyond that it waits only for its turn at the
  // lock (see SetOwnLock). The odometer's passes and the watchdog's stop count
  // as calls of their own.
  void SetReplyTimeout(std::uint32_t ms, std::uint32_t afterMissMs);
  // With true, a complete reply whose bytes do not sum to 0 modulo 256 (the
  // packets' own checksum rule) fails its exchange: its value reads 0 and one
  // line names its status and check bytes. Off by default: replies are taken as they are.
  void SetReplyCheck(bool on);
  // Stops the wheels once (WheelKillPower, with a message) when no wheel command
  // came for `seconds` while they may be driving: not after WheelKillPower, nor
  // after a Move that leaves both wheels at 0; <= 0 or non-finite: off (default).
  void SetCommandTimeout(double seconds);
  // With true, this object's exchanges (its odometer's too) hold a lock of its
  // own instead of the one lock of the process: robots on other ports then
  // exchange at the same time, while this object's exchanges still never
  // overlap. What it gives up: exchanges of different objects may interleave
  // in time. Safe at any time; waits for an exchange under way. Off by default.
  // Either lock is handed out first come, first served, so an exchange waits
  // at most for the exchanges that asked for it before (on the process's lock,
  // those of every object; each holds it from its write to its reply).
  void SetOwnLock(bool on);
  // With true, the destructor and an RCMInit on a bound object send WheelKillPower
  // first, so the robot is left standing; off by default.
  void SetStopOnClose(bool on);
  // Sends every line the object prints to `sink` instead of standard output;
  // nullptr restores standard output. Returns once no thread is still in the
  // old sink, so its context may then go.
  void SetMessageSink(MessageSink sink, void* context);
  // The same with each line's kind; replaces a sink set either way.
  void SetMessageSink(MessageSinkWithKind sink, void* context);
  // Standard output again.
  void SetMessageSink(std::nullptr_t, void* context);
  // Sets every link setting at once, before or after RCMInit; lowLatency takes
  // effect at the next RCMInit.
  void Apply(const LinkOptions& options);

  // The odometer's latest answered pass; false while none has been answered
  // since OdometryInit (or without an odometer). Never waits for an exchange.
  bool LatestOdometry(OdometrySample& sample) const;
  // Waits up to `timeoutMs` for a pass with a sequence above `after` and gives
  // the latest; false when none came in time (a silent RCM gives none).
  bool WaitOdometry(std::uint64_t after, std::uint32_t timeoutMs, OdometrySample& sample);
  // Hands each pass of this object's odometers to `observer` (nullptr: none,
  // the default); kept across OdometryInit. Returns once no thread is still
  // in the old observer, so its context may then go.
  void SetOdometryObserver(OdometryObserver observer, void* context);
  // The counters of this object's exchanges; takes no lock an exchange holds.
  LinkStatistics Statistics() const;
  // The system's reason why the last RCMInit failed ("Permission denied", ...);
  // empty after a successful one.
  const char* OpenFailureReason() const;
  // Failed exchanges made by the calling thread, through any object, since the
  // thread began: compare before and after a call to learn whether it failed.
  static std::uint64_t FailuresOnThisThread();
  // The outcome of the calling thread's most recent public call that talks to
  // the RCM (any object; RCMInit and the destructor included): each such call
  // starts it afresh. The odometer's and watchdog's exchanges never touch it.
  static CallOutcome LastCall();

 private:
  static void SetCmd(PWDCmd_t& cmd, std::uint8_t axis, std::uint8_t opcode);
  static void SetCmd(PWDCmd_t& cmd, std::uint8_t axis, std::uint8_t opcode, std::uint16_t word);
  static void SetCmd(PWDCmd_t& cmd, std::uint8_t axis, std::uint8_t opcode, std::uint16_t word1,
                     std::uint16_t word2);
  PWDReply_t SendCmd(std::uint8_t axis, std::uint8_t opcode);
  PWDReply_t SendCmd(std::uint8_t axis, std::uint8_t opcode, std::uint16_t word);
  PWDReply_t SendCmd(std::uint8_t axis, std::uint8_t opcode, std::uint16_t word1,
                     std::uint16_t word2);
  PWDReply_t SendCmd_L(std::uint8_t axis, std::uint8_t opcode, std::uint32_t value);
  PWDReply_t SendQuery(std::uint8_t axis, std::uint8_t opcode, unsigned count);
  // Every packet's one exchange, traced, through the link; a reply that failed reads as zeros.
  PWDReply_t Send(const PWDCmd_t& cmd, unsigned count);

  // The packets of WheelKillPower, sent by the watchdog and on close too.
  void StopSequence();
  void SetWheelVelocity(std::uint8_t axis, double speed, const char* caller);
  // Ends the odometer, if any, and waits for its thread.
  void StopOdometer();
  void Print(LineKind kind, const char* line);

  struct Internals;

  std::unique_ptr<SerialPort> port;
  // Read by the odometer's thread for its own queries as well.
  std::atomic<bool> debug;
  std::unique_ptr<OdometryThread> odometer;
  // What goes beyond the documented fields: the link, the watchdog, the odometer's samples.
  std::unique_ptr<Internals> state;
};

}  // namespace RovikSerialWrapper
