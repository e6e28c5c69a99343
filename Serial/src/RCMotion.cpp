// The wheel controller object: binding to a port and the raw axis operations.
#include "RovikDrive/RCMotion.h"

#include "ComPort.h"
#include "LinkState.h"
#include "OdometryThread.h"
#include "Protocol.h"
#include "WheelCommandGuard.h"

namespace RovikSerialWrapper {

using namespace Protocol;

namespace {

// Unsigned arithmetic wraps, so even the most negative velocity can be negated without signed
// overflow; it comes out as itself. For example, 1000 becomes 0xFFFFFC18, the bit pattern of
// -1000.
std::uint32_t Negated(std::uint32_t value) { return 0u - value; }

// The value follows status and checksum, highest byte first. Going through a signed 32-bit type
// restores the sign: FF FF FF FE gives -2, not 4294967294.
EncoderCount ValueOf(const PWDReply_t& reply) {
  const std::uint32_t value = static_cast<std::uint32_t>(reply.bytes[2]) << 24 |
                              static_cast<std::uint32_t>(reply.bytes[3]) << 16 |
                              static_cast<std::uint32_t>(reply.bytes[4]) << 8 | reply.bytes[5];
  return static_cast<std::int32_t>(value);
}

}  // namespace

// The state is built first because the lock callback gets its address. Both callbacks keep raw
// pointers, to this object and to its state, so neither may move while the port exists.
RCMotion::RCMotion() : debug(false), state(std::make_unique<LinkState>(*this)) {
  auto comPort = std::make_unique<ComPort>();
  comPort->SetPrinter(
      [](const char* line, void* self) { static_cast<RCMotion*>(self)->Print(line); }, this);
  // A port in use moves to a new device under the lock this object's
  // exchanges hold, whichever SetOwnLock chose.
  comPort->SetExchangeLock(
      [](void* link) -> Mutex& { return static_cast<LinkState*>(link)->EnterExchangeLock(); },
      state.get());
  port = std::move(comPort);
}

// The order matters: the wheels are stopped while the line is still open, then both helper threads
// end, and the port closes last.
RCMotion::~RCMotion() {
  const PublicCall call(this);
  if (state->stopOnClose.load() && state->bound.load()) {
    WheelCommandGuard command(this, state->sequenceLock, state->watchdog, false);
    StopSequence();
  }
  // The guard above must be gone by now. The watchdog's thread may be waiting for sequenceLock,
  // and joining it while holding that lock would never return.
  state->watchdog.Shutdown();
  // The odometer's thread queries through the port, so it ends before the port closes.
  {
    ScopedLock restart(state->restartLock);
    StopOdometer();
  }
  port->Close();
}

// With stop-on-close set, the stop goes out before Open, while the port still leads to the old
// line. A failed open leaves `bound` as it was.
bool RCMotion::RCMInit(const char* name) {
  const PublicCall call(this);
  if (state->stopOnClose.load() && state->bound.load()) {
    WheelCommandGuard command(this, state->sequenceLock, state->watchdog, false);
    StopSequence();
  }
  const bool opened = port->Open(name);
  if (opened) {
    // What the old line owed is not the new line's.
    state->freshLine.store(true);
    state->bound = true;
  }
  return opened;
}

void RCMotion::debugging(bool on) { debug.store(on, std::memory_order_relaxed); }

// Both axes get all their settings before either is updated. The guard reports a command that does
// not drive, so the watchdog does not start counting because of it.
void RCMotion::WheelInit() {
  WheelCommandGuard command(this, state->sequenceLock, state->watchdog, false);
  for (const std::uint8_t axis : {kLeftAxis, kRightAxis}) {
    SendCmd(axis, kInitReset);
    SendCmd(axis, kInitWord75, 256);
    SendCmd(axis, kInitWord80, 0);
    SendCmd(axis, kSetPower, 0);
    SendCmd(axis, kInitWordA0, 1);
    SendCmd_L(axis, kInitValue90, 176);
    SendCmd_L(axis, kInitValue91, 176);
    SendCmd_L(axis, kInitValue13, 53021371);
  }
  SendCmd(kLeftAxis, kUpdate);
  SendCmd(kRightAxis, kUpdate);
}

void RCMotion::WheelSetPower(std::uint16_t power) {
  WheelCommandGuard command(this, state->sequenceLock, state->watchdog, true);
  SendCmd(kLeftAxis, kSetPower, power);
  SendCmd(kRightAxis, kSetPower, power);
}

// Velocities sent by the set commands wait for this update. Setting each wheel first and updating
// once therefore lets both changes take effect nearly together.
void RCMotion::WheelUpdate() {
  WheelCommandGuard command(this, state->sequenceLock, state->watchdog, true);
  SendCmd(kLeftAxis, kUpdate);
  SendCmd(kRightAxis, kUpdate);
}

// The left motor is mounted mirrored: forward is a negative velocity on axis 1.
void RCMotion::WheelSetVelocity(RawVelocity velocity) {
  WheelCommandGuard command(this, state->sequenceLock, state->watchdog, true);
  // This takes sequenceLock a second time on the same thread, which works because the mutex is
  // recursive. The outer guard keeps the power words and the velocities together as one command.
  WheelSetPower(kDrivePower);
  // For a velocity of 1000 the left axis gets -1000 and the right axis 1000, and both wheels roll
  // forward.
  SendCmd_L(kLeftAxis, kSetVelocity, Negated(static_cast<std::uint32_t>(velocity)));
  SendCmd_L(kRightAxis, kSetVelocity, static_cast<std::uint32_t>(velocity));
}

// Powers both axes but sends a velocity to the left one only; the right axis keeps the velocity it
// was last given.
void RCMotion::LWheelSetVelocity(RawVelocity velocity) {
  WheelCommandGuard command(this, state->sequenceLock, state->watchdog, true);
  WheelSetPower(kDrivePower);
  SendCmd_L(kLeftAxis, kSetVelocity, Negated(static_cast<std::uint32_t>(velocity)));
}

void RCMotion::RWheelSetVelocity(RawVelocity velocity) {
  WheelCommandGuard command(this, state->sequenceLock, state->watchdog, true);
  WheelSetPower(kDrivePower);
  SendCmd_L(kRightAxis, kSetVelocity, static_cast<std::uint32_t>(velocity));
}

// Equal signs on mirrored motors roll the wheels in opposite directions. A positive velocity
// drives the right wheel forward and the left one backward, turning the robot to the left.
void RCMotion::WheelSetTurn(RawVelocity velocity) {
  WheelCommandGuard command(this, state->sequenceLock, state->watchdog, true);
  WheelSetPower(kDrivePower);
  SendCmd_L(kLeftAxis, kSetVelocity, static_cast<std::uint32_t>(velocity));
  SendCmd_L(kRightAxis, kSetVelocity, static_cast<std::uint32_t>(velocity));
}

// The guard marks the wheels as not driving before the first packet goes out, so the watchdog has
// no stop of its own to send afterwards.
void RCMotion::WheelKillPower() {
  WheelCommandGuard command(this, state->sequenceLock, state->watchdog, false);
  StopSequence();
}

// Takes no lock itself: the caller must hold sequenceLock, as the guards and the watchdog's thread
// do. It sends raw packets instead of calling WheelSetVelocity, whose guard would report the
// wheels as driving again. The updates come last, after the zero velocities and the zero power
// words.
void RCMotion::StopSequence() {
  for (const std::uint8_t axis : {kLeftAxis, kRightAxis}) SendCmd(axis, kSetPower, kDrivePower);
  SendCmd_L(kLeftAxis, kSetVelocity, 0);
  SendCmd_L(kRightAxis, kSetVelocity, 0);
  for (const std::uint8_t axis : {kLeftAxis, kRightAxis}) SendCmd(axis, kSetPower, 0);
  for (const std::uint8_t axis : {kLeftAxis, kRightAxis}) SendCmd(axis, kUpdate);
}

// The axes are read one after the other, so the two counts are not from the same instant. Neither
// is negated: the left count falls as the robot moves forward, and callers must allow for that.
void RCMotion::EncoderPosition(EncoderCount& right, EncoderCount& left) {
  const PublicCall call(this);
  right = ValueOf(SendQuery(kRightAxis, kReadPosition, kQueryReplySize));
  left = ValueOf(SendQuery(kLeftAxis, kReadPosition, kQueryReplySize));
}

// Signs are those of the axes, as in EncoderPosition, so driving straight ahead gives a negative
// left value.
void RCMotion::EncoderVelocity(EncoderCount& right, EncoderCount& left) {
  const PublicCall call(this);
  right = ValueOf(SendQuery(kRightAxis, kReadVelocity, kQueryReplySize));
  left = ValueOf(SendQuery(kLeftAxis, kReadVelocity, kQueryReplySize));
}

void RCMotion::SetReplyTimeout(std::uint32_t ms) { SetReplyTimeout(ms, ms); }

void RCMotion::SetReplyTimeout(std::uint32_t ms, std::uint32_t afterMissMs) {
  state->afterMissMs.store(afterMissMs);
  state->replyTimeoutMs.store(ms);
}

void RCMotion::SetReplyCheck(bool on) { state->replyCheck.store(on); }

void RCMotion::SetOwnLock(bool on) {
  Mutex* const wanted = on ? &state->ownLock : &commandLock;
  // Taking the lock in force waits for an exchange under it; exchanges that
  // enter it afterwards see the change and take the new one.
  Mutex& now = state->EnterExchangeLock();
  state->exchangeLock.store(wanted, std::memory_order_release);
  // Leaves the lock that was entered above, not the one just stored, which this thread may never
  // have taken.
  now.Leave();
}

CallOutcome RCMotion::LastCall() { return LastCallOnThisThread(); }

void RCMotion::SetCommandTimeout(double seconds) { state->watchdog.SetTimeout(seconds); }

void RCMotion::SetStopOnClose(bool on) { state->stopOnClose.store(on); }

void RCMotion::SetMessageSink(MessageSink sink, void* context) {
  // Sink and context change under one lock, so a reader holding it never pairs a new sink with an
  // old context.
  ScopedLock hold(state->sinkLock);
  state->sink = sink;
  state->sinkContext = context;
}

// Each counter is read on its own while exchanges may go on, so the figures can differ by an
// exchange in progress.
LinkStatistics RCMotion::Statistics() const {
  LinkStatistics now;
  now.exchanges = state->exchanges.load(std::memory_order_relaxed);
  now.failures = state->failures.load(std::memory_order_relaxed);
  now.timeouts = state->timeouts.load(std::memory_order_relaxed);
  now.badReplies = state->badReplies.load(std::memory_order_relaxed);
  now.lastRoundTripMicros = state->lastRoundTripMicros.load(std::memory_order_relaxed);
  now.maxRoundTripMicros = state->maxRoundTripMicros.load(std::memory_order_relaxed);
  return now;
}

// The pointer leads into the string the port refers to and is no copy. Use it before the next
// RCMInit or the end of this object.
const char* RCMotion::OpenFailureReason() const { return port->FailureReason().c_str(); }

}  // namespace RovikSerialWrapper
