#include "RobotCore.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

#include "RovikDrive/Ports.h"

namespace Rovikd {

namespace {

using RovikSerialWrapper::CallOutcome;
using RovikSerialWrapper::LineKind;
using RovikSerialWrapper::LinkStatistics;
using RovikSerialWrapper::OpenFailureHint;
using RovikSerialWrapper::PortHolder;
using RovikSerialWrapper::PortHolders;
using RovikSerialWrapper::RCMotion;

constexpr double kRateWindowSeconds = 2.0;

// Whether one pass's readings came from the robot: no exchange of the object
// failed since the pass before. The object's counters, not the Velocity call's
// own outcome (LastCall), since the pose comes from the odometer's exchanges,
// which run on its thread and no call of ours returns the outcome of.
bool PassAnswered(const LinkStatistics& before, const LinkStatistics& after) {
  return after.failures == before.failures && after.exchanges > before.exchanges;
}

double Seconds(std::chrono::steady_clock::duration span) {
  return std::chrono::duration<double>(span).count();
}

// "sleep (PID 12), ...".
std::string HeldBy(const std::vector<PortHolder>& holders) {
  std::string names;
  for (const PortHolder& holder : holders) {
    names +=
        (names.empty() ? "" : ", ") + holder.program + " (PID " + std::to_string(holder.pid) + ")";
  }
  return names;
}

// The driver gives the system's reason as text: this user may not open the
// port, or another program holds it.
bool IsAccessReason(const std::string& reason) {
  for (const int error : {EACCES, EPERM, EBUSY}) {
    if (reason == std::strerror(error)) return true;
  }
  return false;
}

// The exchanges between two readings of the counters as one outcome, for
// Describe; a few passes' worth, far below 32 bits.
CallOutcome Between(const LinkStatistics& before, const LinkStatistics& after) {
  const auto delta = [](std::uint64_t from, std::uint64_t to) {
    return static_cast<std::uint32_t>(
        std::min<std::uint64_t>(to - from, std::numeric_limits<std::uint32_t>::max()));
  };
  CallOutcome outcome;
  outcome.exchanges = delta(before.exchanges, after.exchanges);
  outcome.failures = delta(before.failures, after.failures);
  outcome.timeouts = delta(before.timeouts, after.timeouts);
  outcome.badReplies = delta(before.badReplies, after.badReplies);
  outcome.outOfStep = delta(before.outOfStep, after.outOfStep);
  return outcome;
}

}  // namespace

RobotCore::RobotCore(RobotSettings chosen, Log& events) : settings(std::move(chosen)), log(events) {
  // Before RCMInit, so that its messages reach the log too.
  robot.SetMessageSink(ReceiveLine, this);
  // Robots of one daemon exchange side by side, each on its own line.
  robot.SetOwnLock(true);
  // Once a call missed a reply, its other exchanges wait the default
  // millisecond each, so a silent robot costs a reading one time-out rather
  // than one per packet. The watchdog acts once a command drives the wheels,
  // the stop on close once the port is open: from then on the wheels stop
  // when the object goes, whichever way that happens.
  RovikSerialWrapper::LinkOptions options;
  options.replyTimeoutMs = settings.replyTimeoutMs;
  options.commandTimeoutSeconds = settings.commandTimeout;
  options.stopOnClose = true;
  robot.Apply(options);
  // Another program reading the line would take the robot's replies, and its
  // writes would reach the robot as commands.
  if (!settings.shared) {
    const std::vector<PortHolder> holders = PortHolders(settings.port);
    if (!holders.empty()) {
      throw StartFailure("the robot's port '" + settings.port +
                         "' is open in another program: " + HeldBy(holders) +
                         "; close that program first, or give --shared to use the port all the "
                         "same");
    }
  }
  if (!robot.RCMInit(settings.port.c_str())) {
    const std::string reason = robot.OpenFailureReason();
    // The driver's hint says what to do about the access and the holders; the
    // other reasons take 'rovikctl check', which finds out more than a line says.
    const std::string hint = IsAccessReason(reason) ? OpenFailureHint(settings.port, reason) : "";
    throw StartFailure("cannot open the robot's port '" + settings.port + "'" +
                       (reason.empty() ? "" : ": " + reason) +
                       (!hint.empty() ? "\n  " + hint
                                      : "\n  check the name ('rovikctl ports' lists the ports) "
                                        "and the access ('rovikctl check --port " +
                                            settings.port + "' says what is wrong)"));
  }
  robot.debugging(settings.trace);
  if (settings.wheelInit) {
    robot.WheelInit();
    const CallOutcome init = RCMotion::LastCall();
    if (init.failures != 0) {
      throw StartFailure("initialising the robot on '" + settings.port +
                         "' failed: " + RovikSerialWrapper::Describe(init) +
                         "\n  is it switched on and on this port? ('rovikctl check --port " +
                         settings.port + "' tests the line)");
    }
  }
  robot.OdometryInit(settings.rate);
  started = lastGoodPass = Clock::now();
  commands = std::thread([this] { RunCommands(); });
  readings = std::thread([this] { RunReadings(); });
}

RobotCore::~RobotCore() { Shutdown(); }

void RobotCore::ReceiveLine(LineKind kind, const char* line, void* context) {
  auto* self = static_cast<RobotCore*>(context);
  // The driver says a failure for every failed exchange and for a port that
  // does not open; the link events and StartFailure say it once.
  if (!self->settings.trace && kind == LineKind::Failure) return;
  std::string text = line;
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  self->log.Line(self->settings.name, "driver: " + text);
}

void RobotCore::Drive(double v, double w) {
  if (!std::isfinite(v) || !std::isfinite(w)) {
    bool first = false;
    {
      std::lock_guard<std::mutex> hold(lock);
      first = nonFinite.Add(Clock::now());
      nonFiniteV = v;
      nonFiniteW = w;
      driving = false;
    }
    if (first) {
      log.Line(settings.name,
               Format("drive at v=%g m/s, w=%g rad/s refused: not a finite number; stopping the "
                      "wheels",
                      v, w));
    }
    // Also wakes the commands' thread, which logs the count of the ones after.
    Command(Order::Stop, 0.0, 0.0);
    return;
  }
  bool first = false;
  {
    std::lock_guard<std::mutex> hold(lock);
    first = !commanded;
    commanded = true;
    driving = v != 0.0 || w != 0.0;
    lastDrive = Clock::now();
  }
  if (first) log.Line(settings.name, Format("first command: v=%.3f m/s, w=%.3f rad/s", v, w));
  Command(Order::Drive, v, w);
}

void RobotCore::Stop(const std::string& why) {
  {
    std::lock_guard<std::mutex> hold(lock);
    driving = false;
  }
  log.Line(settings.name, "stopping the wheels: " + why);
  Command(Order::Stop, 0.0, 0.0);
}

void RobotCore::CommanderGone(const std::string& who) {
  {
    std::lock_guard<std::mutex> hold(lock);
    // Past the time-out the driver's watchdog has stopped the wheels, or is
    // about to: its clock starts when the Move goes out, after this one's.
    const bool needed = driving && Seconds(Clock::now() - lastDrive) < settings.commandTimeout;
    driving = false;
    if (!needed) return;
  }
  log.Line(settings.name, who + " went away; stopping the wheels");
  Command(Order::Stop, 0.0, 0.0);
}

void RobotCore::Command(Order order, double v, double w) {
  {
    std::lock_guard<std::mutex> hold(lock);
    if (quitting) return;
    pending = order;
    pendingV = v;
    pendingW = w;
  }
  changed.notify_all();
}

void RobotCore::RunCommands() {
  std::unique_lock<std::mutex> hold(lock);
  const auto ready = [this] { return quitting || pending != Order::None; };
  for (;;) {
    if (const auto due = nonFinite.Due()) {
      changed.wait_until(hold, *due, ready);
    } else {
      changed.wait(hold, ready);
    }
    const RepeatedEvent::Summary refused =
        quitting ? nonFinite.Flush(Clock::now()) : nonFinite.Take(Clock::now());
    if (refused.count > 0) {
      const double v = nonFiniteV;
      const double w = nonFiniteW;
      hold.unlock();
      log.Line(settings.name,
               Format("%llu more drive%s refused in %.1f s: not finite numbers (the latest "
                      "v=%g m/s, w=%g rad/s); each stopped the wheels",
                      static_cast<unsigned long long>(refused.count), refused.count == 1 ? "" : "s",
                      Seconds(refused.span), v, w));
      hold.lock();
    }
    if (quitting) return;
    if (pending == Order::None) continue;
    const Order order = std::exchange(pending, Order::None);
    const double v = pendingV;
    const double w = pendingW;
    hold.unlock();
    // The driver's watchdog counts each Move as a command and stops the wheels
    // itself when the next one is late.
    if (order == Order::Drive) {
      robot.Move(v, w);
    } else {
      robot.WheelKillPower();
    }
    hold.lock();
  }
}

void RobotCore::RunReadings() {
  const auto period = std::chrono::duration_cast<Clock::duration>(
      std::chrono::duration<double>(1.0 / settings.rate));
  LinkStatistics before = robot.Statistics();
  Clock::time_point due = Clock::now();
  std::unique_lock<std::mutex> hold(lock);
  while (!quitting) {
    if (changed.wait_until(hold, due, [this] { return quitting; })) break;
    hold.unlock();
    OdometrySample sample;
    robot.Velocity(sample.v, sample.w);
    sample.stamp = std::chrono::system_clock::now();
    robot.Position(sample.x, sample.y, sample.theta);
    const LinkStatistics after = robot.Statistics();
    const bool answered = PassAnswered(before, after);
    const CallOutcome pass = Between(before, after);
    const Clock::time_point now = Clock::now();
    hold.lock();

    if (after.failures != before.failures) {
      everFailed = true;
      lastFailure = now;
    }
    const bool wasAnswering = lastPassAnswered;
    const double silentFor = Seconds(now - lastGoodPass);
    lastPassAnswered = answered;
    if (answered) {
      lastGoodPass = now;
      sample.sequence = latest ? latest->sequence + 1 : 1;
      latest = sample;
      recentReadings.push_back(now);
    }
    while (!recentReadings.empty() && Seconds(now - recentReadings.front()) > kRateWindowSeconds) {
      recentReadings.pop_front();
    }
    before = after;
    // A late pass (a slow line) starts the next period from now, not in a burst.
    due = std::max(due + period, now);
    hold.unlock();
    if (answered) changed.notify_all();
    if (wasAnswering && !answered) {
      log.Line(settings.name, "link lost: " + RovikSerialWrapper::Describe(pass) +
                                  "; no odometry until the robot answers again");
    } else if (!wasAnswering && answered) {
      log.Line(settings.name, Format("link back after %.1f s", silentFor));
    }
    hold.lock();
  }
}

std::optional<OdometrySample> RobotCore::LatestOdometry() const {
  std::lock_guard<std::mutex> hold(lock);
  return latest;
}

std::optional<OdometrySample> RobotCore::WaitOdometry(std::uint64_t after,
                                                      Clock::time_point deadline) const {
  std::unique_lock<std::mutex> hold(lock);
  if (!changed.wait_until(hold, deadline,
                          [&] { return quitting || (latest && latest->sequence > after); }) ||
      quitting) {
    return std::nullopt;
  }
  return latest;
}

LinkObservation RobotCore::Observe(Clock::time_point now) const {
  LinkObservation observation;
  observation.lastPassAnswered = lastPassAnswered;
  observation.secondsSinceGoodPass = Seconds(now - lastGoodPass);
  observation.secondsSinceFailure = everFailed ? Seconds(now - lastFailure) : -1.0;
  // A pass is a few exchanges; one that failed waits a reply time-out for each.
  observation.stallLimitSeconds =
      std::max({1.0, 5.0 / settings.rate, 3.0 * settings.replyTimeoutMs / 1000.0});
  return observation;
}

LinkHealth RobotCore::Health() const {
  LinkHealth health;
  health.port = settings.port;
  health.configuredRate = settings.rate;
  health.statistics = robot.Statistics();
  const Clock::time_point now = Clock::now();
  std::lock_guard<std::mutex> hold(lock);
  const LinkObservation observation = Observe(now);
  health.level = ClassifyLink(observation);
  health.summary = LinkSummary(health.level, observation);
  std::size_t inWindow = 0;
  for (const Clock::time_point reading : recentReadings) {
    if (Seconds(now - reading) <= kRateWindowSeconds) ++inWindow;
  }
  health.odometryRate = static_cast<double>(inWindow) / kRateWindowSeconds;
  return health;
}

bool RobotCore::Shutdown() {
  {
    std::lock_guard<std::mutex> hold(lock);
    if (shutdownResult) return *shutdownResult;
    quitting = true;
  }
  changed.notify_all();
  if (commands.joinable()) commands.join();
  const std::uint64_t failuresBefore = RCMotion::FailuresOnThisThread();
  robot.WheelKillPower();
  const bool answered = RCMotion::FailuresOnThisThread() == failuresBefore;
  // Once the robot took the stop, closing need not send it again.
  if (answered) robot.SetStopOnClose(false);
  if (readings.joinable()) readings.join();
  std::lock_guard<std::mutex> hold(lock);
  shutdownResult = answered;
  return answered;
}

}  // namespace Rovikd
