#include "Robot.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <utility>

#include "Errors.h"

namespace RovikDrivePython {

PyObject* statisticsRecord = nullptr;
PyObject* odometrySampleRecord = nullptr;

namespace {

using RovikSerialWrapper::CallOutcome;
using RovikSerialWrapper::RCMotion;

constexpr long long kRawLow = -(1LL << 31);
constexpr long long kRawHigh = (1LL << 32) - 1;
constexpr char kRawRange[] = "[-2**31, 2**32)";
constexpr char kClosed[] = "operation on a closed Robot";
constexpr char kStopUnanswered[] = "the stop was not answered; the wheels may still be turning";
// A wait without the GIL looks for Ctrl-C and a close on another thread this often.
constexpr std::chrono::milliseconds kWaitSlice{100};

// Ints of either sign travel as their 32-bit pattern, as the driver sends them.
RovikSerialWrapper::RawVelocity RawValue(const py::handle& value, const char* name) {
  return static_cast<RovikSerialWrapper::RawVelocity>(
      static_cast<std::uint32_t>(IntegerIn(value, kRawLow, kRawHigh, name, kRawRange)));
}

// Seconds to the driver's whole milliseconds, rounded up so that a short
// limit never becomes 0, which the driver takes for no limit.
std::uint32_t ReplyTimeoutMs(const py::object& seconds) {
  if (seconds.is_none()) return 0;
  const double value = Number(seconds);
  if (!(value > 0.0) || !std::isfinite(value)) {
    throw py::value_error("reply_timeout must be a positive number of seconds, or None");
  }
  const double ms = std::ceil(value * 1000.0);
  if (ms > std::numeric_limits<std::uint32_t>::max()) {
    PyErr_SetString(PyExc_OverflowError, "reply_timeout must be below 2**32 ms");
    throw py::error_already_set();
  }
  return static_cast<std::uint32_t>(ms);
}

// The wheel watchdog's limit in seconds; 0 for none.
double CommandTimeout(const py::object& seconds) {
  if (seconds.is_none()) return 0.0;
  const double value = Number(seconds);
  if (!(value > 0.0) || !std::isfinite(value)) {
    throw py::value_error("command_timeout must be a positive number of seconds, or None");
  }
  return value;
}

std::string PortName(const py::object& port) {
  std::string name = py::str(py::module_::import("os").attr("fsdecode")(port));
  if (name.find('\0') != std::string::npos) throw py::value_error("port: embedded null character");
  return name;
}

// LinkError for a call that talked to the RCM when one of its own exchanges
// failed, in the driver's words; when every failure was a time-out, the
// limit the caller chose is named too, since raising it may be the fix.
void RaiseIfFailed(const CallOutcome& outcome, std::uint32_t replyTimeoutMs) {
  if (outcome.failures == 0) return;
  std::string message = RovikSerialWrapper::Describe(outcome);
  if (outcome.timeouts == outcome.failures && replyTimeoutMs != 0) {
    char limit[48];
    std::snprintf(limit, sizeof limit, "; reply_timeout is %g s", replyTimeoutMs / 1000.0);
    message += limit;
  }
  RaiseLinkError(message);
}

py::object SampleRecord(const RovikSerialWrapper::OdometrySample& sample) {
  return py::handle(odometrySampleRecord)(sample.sequence,
                                          static_cast<double>(sample.stampMicros) / 1e6, sample.x,
                                          sample.y, sample.theta, sample.v, sample.w);
}

// A wait's limit in seconds as a duration; ValueError or OverflowError before any wait.
std::chrono::microseconds WaitLimit(const py::object& seconds) {
  const double value = Number(seconds);
  if (!(value >= 0.0) || !std::isfinite(value)) {
    throw py::value_error("wait_odometry: timeout must be a finite number of seconds, at least 0");
  }
  if (value * 1000.0 > std::numeric_limits<std::uint32_t>::max()) {
    PyErr_SetString(PyExc_OverflowError, "wait_odometry: timeout must be below 2**32 ms");
    throw py::error_already_set();
  }
  // Rounded up, so that the wait is never shorter than asked for.
  return std::chrono::microseconds(static_cast<std::int64_t>(std::ceil(value * 1e6)));
}

}  // namespace

Robot::Robot(const py::object& portArgument, const py::object& replyTimeout, bool replyCheck,
             const py::object& commandTimeout, bool stopOnClose, bool traceOn)
    : port(PortName(portArgument)), replyTimeoutMs(ReplyTimeoutMs(replyTimeout)), trace(traceOn) {
  RovikSerialWrapper::LinkOptions options;
  options.replyTimeoutMs = replyTimeoutMs;
  // afterMissMs keeps its 1 ms: a call blocked on a silent line cannot be
  // interrupted, so a robot that is switched off must not cost a call the
  // whole time-out for each of its exchanges (wheel_init has 18).
  options.replyCheck = replyCheck;
  options.commandTimeoutSeconds = CommandTimeout(commandTimeout);
  options.stopOnClose = stopOnClose;
  motion = std::make_unique<RCMotion>();
  motion->SetMessageSink(&MessageQueue::Sink, &messages);
  motion->Apply(options);
  motion->debugging(trace);
  bool opened = false;
  {
    py::gil_scoped_release release;
    opened = motion->RCMInit(port.c_str());
  }
  messages.Deliver();
  if (!opened) {
    const std::string reason = motion->OpenFailureReason();
    motion.reset();
    RaisePortError(port, reason);
  }
}

Robot::~Robot() {
  const CallOutcome stop = DestroyMotion();
  messages.DeliverQuietly();
  // A destructor cannot raise: a dropped robot warns, as close() would have raised.
  if (stop.failures != 0 && PyErr_WarnEx(PyExc_RuntimeWarning, kStopUnanswered, 1) != 0) {
    PyErr_WriteUnraisable(nullptr);
  }
}

CallOutcome Robot::DestroyMotion() {
  CallOutcome stop;
  // Stopping the wheels and the odometer waits on the line.
  py::gil_scoped_release release;
  const std::unique_lock<std::shared_mutex> lock(lifetime);
  if (motion) {
    motion.reset();
    // The destructor's stop on close is this thread's last call into the driver.
    stop = RCMotion::LastCall();
  }
  return stop;
}

bool Robot::Release() {
  const CallOutcome stop = DestroyMotion();
  messages.Deliver();
  return stop.failures == 0;
}

void Robot::Close() {
  if (!Release()) RaiseLinkError(kStopUnanswered);
}

void Robot::Exit(bool exceptionLeaving) {
  if (Release()) return;
  if (!exceptionLeaving) RaiseLinkError(kStopUnanswered);
  // Under -W error the warning is raised instead, with the leaving exception as its context.
  if (PyErr_WarnEx(PyExc_RuntimeWarning, kStopUnanswered, 1) != 0) throw py::error_already_set();
}

bool Robot::Closed() const {
  // Never wait for the lock with the GIL held: Close holds it while it needs the GIL back.
  py::gil_scoped_release release;
  const std::shared_lock<std::shared_mutex> lock(lifetime);
  return !motion;
}

template <typename Call>
void Robot::Run(Call&& call) {
  bool closed = false;
  {
    py::gil_scoped_release release;
    const std::shared_lock<std::shared_mutex> lock(lifetime);
    if (motion) {
      std::forward<Call>(call)(*motion);
    } else {
      closed = true;
    }
  }
  messages.Deliver();
  if (closed) throw py::value_error(kClosed);
}

template <typename Call>
void Robot::Exchange(Call&& call) {
  CallOutcome outcome;
  Run([&](RCMotion& m) {
    std::forward<Call>(call)(m);
    // This thread's call alone: the odometer's and other threads' exchanges are not in it.
    outcome = RCMotion::LastCall();
  });
  RaiseIfFailed(outcome, replyTimeoutMs);
}

py::object Robot::Statistics() {
  RovikSerialWrapper::LinkStatistics counters{};
  Run([&counters](RCMotion& m) { counters = m.Statistics(); });
  return py::handle(statisticsRecord)(counters.exchanges, counters.failures, counters.timeouts,
                                      static_cast<double>(counters.lastRoundTripMicros) / 1e6,
                                      static_cast<double>(counters.maxRoundTripMicros) / 1e6,
                                      counters.badReplies, counters.outOfStep);
}

void Robot::SetTrace(bool on) {
  Run([on](RCMotion& m) { m.debugging(on); });
  trace = on;
}

void Robot::WheelInit() {
  Exchange([](RCMotion& m) { m.WheelInit(); });
}

void Robot::WheelSetPower(const py::object& power) {
  const auto value = static_cast<std::uint16_t>(IntegerIn(power, 0, 0xFFFF, "p", "[0, 2**16)"));
  Exchange([value](RCMotion& m) { m.WheelSetPower(value); });
}

void Robot::WheelUpdate() {
  Exchange([](RCMotion& m) { m.WheelUpdate(); });
}

void Robot::SetRaw(const py::object& raw, void (RCMotion::*set)(RovikSerialWrapper::RawVelocity)) {
  const RovikSerialWrapper::RawVelocity value = RawValue(raw, "raw");
  Exchange([value, set](RCMotion& m) { (m.*set)(value); });
}

void Robot::WheelSetVelocity(const py::object& raw) { SetRaw(raw, &RCMotion::WheelSetVelocity); }

void Robot::LWheelSetVelocity(const py::object& raw) { SetRaw(raw, &RCMotion::LWheelSetVelocity); }

void Robot::RWheelSetVelocity(const py::object& raw) { SetRaw(raw, &RCMotion::RWheelSetVelocity); }

void Robot::WheelSetTurn(const py::object& raw) { SetRaw(raw, &RCMotion::WheelSetTurn); }

void Robot::WheelKillPower() {
  Exchange([](RCMotion& m) { m.WheelKillPower(); });
}

py::tuple Robot::EncoderPosition() {
  RovikSerialWrapper::EncoderCount right = 0;
  RovikSerialWrapper::EncoderCount left = 0;
  Exchange([&](RCMotion& m) { m.EncoderPosition(right, left); });
  return py::make_tuple(right, left);
}

py::tuple Robot::EncoderVelocity() {
  RovikSerialWrapper::EncoderCount right = 0;
  RovikSerialWrapper::EncoderCount left = 0;
  Exchange([&](RCMotion& m) { m.EncoderVelocity(right, left); });
  return py::make_tuple(right, left);
}

void Robot::Move(double v, double w) {
  Exchange([v, w](RCMotion& m) { m.Move(v, w); });
  // The driver has stopped the wheels rather than send an undefined speed.
  if (!std::isfinite(v) || !std::isfinite(w)) {
    throw py::value_error("move: v and w must be finite; the wheels were stopped");
  }
}

void Robot::LeftWheel(double speed) {
  // An infinite speed is no speed either: stop the wheel as the driver does for NaN,
  // rather than let the driver's limit turn it into full speed.
  const double sent = std::isfinite(speed) ? speed : std::numeric_limits<double>::quiet_NaN();
  Exchange([sent](RCMotion& m) { m.LeftWheel(sent); });
  if (!std::isfinite(speed)) {
    throw py::value_error("left_wheel: speed must be finite; the wheel was stopped");
  }
}

void Robot::RightWheel(double speed) {
  const double sent = std::isfinite(speed) ? speed : std::numeric_limits<double>::quiet_NaN();
  Exchange([sent](RCMotion& m) { m.RightWheel(sent); });
  if (!std::isfinite(speed)) {
    throw py::value_error("right_wheel: speed must be finite; the wheel was stopped");
  }
}

py::tuple Robot::Velocity() {
  double v = 0.0;
  double w = 0.0;
  Exchange([&](RCMotion& m) { m.Velocity(v, w); });
  return py::make_tuple(v, w);
}

void Robot::OdometryInit(double rate) {
  // The driver's own limit, checked here so that a refused rate raises; an
  // infinite rate, which the driver takes for no pause, is no rate either.
  if (!std::isfinite(rate) || !RovikSerialWrapper::OdometerPeriodMs(rate)) {
    throw py::value_error(
        "odometry_init: rate must be a positive, finite number of updates per second (at least "
        "1000 / (2**31 - 1))");
  }
  Run([rate](RCMotion& m) { m.OdometryInit(rate); });
}

void Robot::SetOdometry(double x, double y, double theta) {
  if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(theta)) {
    throw py::value_error("set_odometry: x, y and theta must be finite");
  }
  Run([x, y, theta](RCMotion& m) { m.SetOdometry(x, y, theta); });
}

py::tuple Robot::Position() {
  double x = 0.0;
  double y = 0.0;
  double theta = 0.0;
  Run([&](RCMotion& m) { m.Position(x, y, theta); });
  return py::make_tuple(x, y, theta);
}

py::object Robot::Odometry() {
  RovikSerialWrapper::OdometrySample sample;
  bool answered = false;
  Run([&](RCMotion& m) { answered = m.LatestOdometry(sample); });
  return answered ? SampleRecord(sample) : py::none();
}

// The wait goes in slices, each a call of its own: between them the GIL is
// taken back to look for Ctrl-C, and a close on another thread may go ahead.
py::object Robot::WaitOdometry(const py::object& after, const py::object& timeout) {
  const auto from = static_cast<std::uint64_t>(
      IntegerIn(after, 0, std::numeric_limits<long long>::max(), "after", "[0, 2**63)"));
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + WaitLimit(timeout);
  RovikSerialWrapper::OdometrySample sample;
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    const auto slice = std::clamp(left, std::chrono::milliseconds(0), kWaitSlice);
    bool came = false;
    Run([&](RCMotion& m) {
      came = m.WaitOdometry(from, static_cast<std::uint32_t>(slice.count()), sample);
    });
    if (came) return SampleRecord(sample);
    if (Clock::now() >= deadline) return py::none();
    if (PyErr_CheckSignals() != 0) throw py::error_already_set();
  }
}

}  // namespace RovikDrivePython
