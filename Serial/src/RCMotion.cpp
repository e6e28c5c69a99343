// The wheel controller object: binding to a port and the raw axis operations.
#include "RovikDrive/RCMotion.h"

#include "ComPort.h"
#include "OdometryThread.h"
#include "Packets.h"
#include "Protocol.h"
#include "RCMotionInternals.h"
#include "WheelCommandGuard.h"

namespace RovikSerialWrapper {

using namespace Protocol;

namespace {

// Unsigned subtraction wraps: 1000 becomes 0xFFFFFC18, the pattern of -1000, and 0x80000000 gives
// itself where a signed negation would overflow.
std::uint32_t Negated(std::uint32_t value) { return 0u - value; }

}  // namespace

RCMotion::RCMotion() : port(std::make_unique<ComPort>()), debug(false) {
  // The watchdog's stop is a call of its own, so that its exchanges wait
  // less once one missed, but one that LastCall never shows.
  const Watchdog::Stop stop = [](void* self) {
    auto* motion = static_cast<RCMotion*>(self);
    const PublicCall call(motion, false);
    // The watchdog already holds sequenceLock and has cleared its driving flag, so the bare
    // sequence is enough, without a WheelCommandGuard.
    motion->StopSequence();
  };
  // Internals keeps references to the port and the trace flag, so both must exist before it and
  // outlive it.
  state = std::make_unique<Internals>(*port, debug, stop, this);
  auto& comPort = static_cast<ComPort&>(*port);
  comPort.SetPrinter(
      [](const char* line, void* self) {
        static_cast<RCMotion*>(self)->Print(LineKind::Failure, line);
      },
      this);
  // A port in use moves to a new device while no exchange of this object is on the line.
  comPort.SetLineLock([](void* link, bool hold) { static_cast<Link*>(link)->HoldLine(hold); },
                      &state->link);
}

RCMotion::~RCMotion() {
  const PublicCall call(this);
  // An object that never opened a port has no wheels to stop.
  if (state->stopOnClose.load() && state->bound.load()) {
    WheelCommandGuard command(this, state->sequenceLock, state->watchdog, false);
    StopSequence();
  }
  // The guard above must be gone by now: the watchdog's thread may be waiting for sequenceLock,
  // and waiting for that thread while holding the lock would deadlock. It must also end before the
  // port closes, since its stop is sent there.
  state->watchdog.Shutdown();
  // The odometer's thread queries through the port, so it ends before the port closes.
  {
    ScopedLock restart(state->restartLock);
    StopOdometer();
  }
  port->Close();
}

bool RCMotion::RCMInit(const char* name) {
  const PublicCall call(this);
  const std::lock_guard<std::mutex> init(state->initLock);
  // The stop has to go out before Open, while the port is still bound to the old line.
  if (state->stopOnClose.load() && state->bound.load()) {
    WheelCommandGuard command(this, state->sequenceLock, state->watchdog, false);
    StopSequence();
  }
  const bool opened = port->Open(name);
  if (opened) {
    // What the old line owed is not the new line's.
    state->link.Fresh();
    // A failed open leaves this as it was, so an earlier success still counts for the stop on
    // close.
    state->bound = true;
  }
  return opened;
}

void RCMotion::debugging(bool on) { debug.store(on, std::memory_order_relaxed); }

void RCMotion::WheelInit() {
  // Not driving, because the sequence sets the power of both axes to 0.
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
  // The updates wait until both axes have all their values.
  SendCmd(kLeftAxis, kUpdate);
  SendCmd(kRightAxis, kUpdate);
}

void RCMotion::WheelSetPower(std::uint16_t power) {
  // Counts as driving whatever the power, even 0. Inside a velocity command the outer guard's
  // choice stands and this one only renews the time of the last command.
  WheelCommandGuard command(this, state->sequenceLock, state->watchdog, true);
  SendCmd(kLeftAxis, kSetPower, power);
  SendCmd(kRightAxis, kSetPower, power);
}

// The velocity setters and WheelSetPower send no kUpdate, so the values they set wait for this
// call to take effect.
void RCMotion::WheelUpdate() {
  WheelCommandGuard command(this, state->sequenceLock, state->watchdog, true);
  SendCmd(kLeftAxis, kUpdate);
  SendCmd(kRightAxis, kUpdate);
}

// The left motor is mounted mirrored: forward is a negative velocity on axis 1.
void RCMotion::WheelSetVelocity(RawVelocity velocity) {
  WheelCommandGuard command(this, state->sequenceLock, state->watchdog, true);
  // Taking sequenceLock again here works only because it is recursive.
  WheelSetPower(kDrivePower);
  SendCmd_L(kLeftAxis, kSetVelocity, Negated(static_cast<std::uint32_t>(velocity)));
  SendCmd_L(kRightAxis, kSetVelocity, static_cast<std::uint32_t>(velocity));
}

void RCMotion::LWheelSetVelocity(RawVelocity velocity) {
  WheelCommandGuard command(this, state->sequenceLock, state->watchdog, true);
  // Power goes to both axes, although only the left one gets a new velocity.
  WheelSetPower(kDrivePower);
  SendCmd_L(kLeftAxis, kSetVelocity, Negated(static_cast<std::uint32_t>(velocity)));
}

void RCMotion::RWheelSetVelocity(RawVelocity velocity) {
  WheelCommandGuard command(this, state->sequenceLock, state->watchdog, true);
  WheelSetPower(kDrivePower);
  SendCmd_L(kRightAxis, kSetVelocity, static_cast<std::uint32_t>(velocity));
}

// Both axes get the same sign, which the mirrored mounting turns into opposite wheel directions: a
// positive velocity drives the right wheel forward and the left one backward.
void RCMotion::WheelSetTurn(RawVelocity velocity) {
  WheelCommandGuard command(this, state->sequenceLock, state->watchdog, true);
  WheelSetPower(kDrivePower);
  SendCmd_L(kLeftAxis, kSetVelocity, static_cast<std::uint32_t>(velocity));
  SendCmd_L(kRightAxis, kSetVelocity, static_cast<std::uint32_t>(velocity));
}

void RCMotion::WheelKillPower() {
  WheelCommandGuard command(this, state->sequenceLock, state->watchdog, false);
  StopSequence();
}

// Takes no lock, so the caller must hold sequenceLock. Zero velocities are set under drive power,
// then the power word goes to 0, and the updates come last for both axes.
void RCMotion::StopSequence() {
  for (const std::uint8_t axis : {kLeftAxis, kRightAxis}) SendCmd(axis, kSetPower, kDrivePower);
  SendCmd_L(kLeftAxis, kSetVelocity, 0);
  SendCmd_L(kRightAxis, kSetVelocity, 0);
  for (const std::uint8_t axis : {kLeftAxis, kRightAxis}) SendCmd(axis, kSetPower, 0);
  for (const std::uint8_t axis : {kLeftAxis, kRightAxis}) SendCmd(axis, kUpdate);
}

// Reading does not count as a wheel command, so a program that only polls the encoders does not
// hold off the watchdog. The right axis is queried first, so the two counts are not from the same
// instant, and the left one comes without the sign change WheelSetVelocity applies.
void RCMotion::EncoderPosition(EncoderCount& right, EncoderCount& left) {
  const PublicCall call(this);
  right = ReplyValue(SendQuery(kRightAxis, kReadPosition, kQueryReplySize));
  left = ReplyValue(SendQuery(kLeftAxis, kReadPosition, kQueryReplySize));
}

void RCMotion::EncoderVelocity(EncoderCount& right, EncoderCount& left) {
  const PublicCall call(this);
  right = ReplyValue(SendQuery(kRightAxis, kReadVelocity, kQueryReplySize));
  left = ReplyValue(SendQuery(kLeftAxis, kReadVelocity, kQueryReplySize));
}

void RCMotion::SetReplyTimeout(std::uint32_t ms) { SetReplyTimeout(ms, ms); }

void RCMotion::SetReplyTimeout(std::uint32_t ms, std::uint32_t afterMissMs) {
  state->link.SetReplyTimeout(ms, afterMissMs);
}

void RCMotion::SetReplyCheck(bool on) { state->link.SetReplyCheck(on); }

void RCMotion::SetOwnLock(bool on) { state->link.SetOwnLock(on); }

// The outcome belongs to the calling thread, not to this object, so ask on the thread that made
// the call.
CallOutcome RCMotion::LastCall() { return LastCallOnThisThread(); }

void RCMotion::SetCommandTimeout(double seconds) { state->watchdog.SetTimeout(seconds); }

void RCMotion::SetStopOnClose(bool on) { state->stopOnClose.store(on); }

void RCMotion::SetMessageSink(MessageSink sink, void* context) {
  state->link.SetSink(sink, context);
}

void RCMotion::SetMessageSink(MessageSinkWithKind sink, void* context) {
  state->link.SetSink(sink, context);
}

// A bare nullptr would fit both sink types equally and be ambiguous; this overload picks one.
void RCMotion::SetMessageSink(std::nullptr_t, void* context) {
  state->link.SetSink(static_cast<MessageSink>(nullptr), context);
}

void RCMotion::Apply(const LinkOptions& options) {
  SetReplyTimeout(options.replyTimeoutMs, options.afterMissMs);
  SetReplyCheck(options.replyCheck);
  SetCommandTimeout(options.commandTimeoutSeconds);
  SetStopOnClose(options.stopOnClose);
  // On Linux FinishOpen looks at this setting while a port opens, so apply the options before
  // RCMInit.
  static_cast<ComPort&>(*port).SetLowLatency(options.lowLatency);
}

LinkStatistics RCMotion::Statistics() const { return state->link.Statistics(); }

// Points into the port's own string, so copy the text before another RCMInit or the end of this
// object.
const char* RCMotion::OpenFailureReason() const { return port->FailureReason().c_str(); }

}  // namespace RovikSerialWrapper
