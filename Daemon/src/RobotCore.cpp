#include "RobotCore.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <limits>
#include <system_error>
#include <utility>
#include <vector>

#include "RovikDrive/Ports.h"

namespace Rovikd {

namespace {

using RovikSerialWrapper::CallOutcome;
using RovikSerialWrapper::LineKind;
using RovikSerialWrapper::LinkOptions;
using RovikSerialWrapper::LinkStatistics;
using RovikSerialWrapper::OpenFailureHint;
using RovikSerialWrapper::PortHolder;
using RovikSerialWrapper::PortHolders;
using RovikSerialWrapper::RCMotion;

constexpr double kRateWindowSeconds = 2.0;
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

// Exchanges that failed neither by the time-out nor by their reply: the line
// itself failed (it hung up, its device went away, a read failed).
std::uint64_t LineFailures(const LinkStatistics& counters) {
  return counters.failures - counters.timeouts - counters.badReplies - counters.outOfStep;
}

// The exchanges between two readings of the counters as one outcome, for
// Describe; a few seconds' worth, far below 32 bits.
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

// Why the line failed, as far as the system shows without opening the port.
std::string LineProblem(const std::string& port) {
  std::error_code error;
  if (!std::filesystem::exists(RovikSerialWrapper::DeviceForPort(port), error)) {
    return "the port " + port + " is gone";
  }
  return "the line on the port " + port + " failed: it hung up, or reads from it fail";
}

}  // namespace

PlanarPose Compose(const PlanarPose& origin, const PlanarPose& local) {
  const double c = std::cos(origin.theta);
  const double s = std::sin(origin.theta);
  return {origin.x + c * local.x - s * local.y, origin.y + s * local.x + c * local.y,
          origin.theta + local.theta};
}

RobotCore::Subscription& RobotCore::Subscription::operator=(Subscription&& other) noexcept {
  if (this != &other) {
    Reset();
    core = std::exchange(other.core, nullptr);
    id = other.id;
  }
  return *this;
}

void RobotCore::Subscription::Reset() {
  if (core != nullptr) std::exchange(core, nullptr)->Unsubscribe(id);
}

RobotCore::RobotCore(RobotSettings chosen, Log& events) : settings(std::move(chosen)), log(events) {
  // Before RCMInit, so that its messages reach the log too.
  robot.SetMessageSink(ReceiveLine, this);
  // Robots of one daemon exchange side by side, each on its own line.
  robot.SetOwnLock(true);
  robot.Apply(LinkSettings(true));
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
  seen = atReading = robot.Statistics();
  lastReading = Clock::now();
  robot.SetOdometryObserver(ObservePass, this);
  robot.OdometryInit(settings.rate);
  commands = std::thread([this] { RunCommands(); });
  portSupervisor = std::thread([this] { RunPortSupervisor(); });
}

RobotCore::~RobotCore() { Shutdown(); }

LinkOptions RobotCore::LinkSettings(bool stopOnClose) const {
  // Once a call missed a reply, its other exchanges wait the default
  // millisecond each, so a silent robot costs a reading one time-out rather
  // than one per packet. The watchdog acts once a command drives the wheels,
  // the stop on close once the port is open: from then on the wheels stop
  // when the object goes, whichever way that happens.
  LinkOptions options;
  options.replyTimeoutMs = settings.replyTimeoutMs;
  options.commandTimeoutSeconds = settings.commandTimeout;
  options.stopOnClose = stopOnClose;
  return options;
}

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
  if (!Command(Order::Drive, v, w)) return;
  bool first = false;
  {
    std::lock_guard<std::mutex> hold(lock);
    first = !commanded;
    commanded = true;
    driving = v != 0.0 || w != 0.0;
    lastDrive = Clock::now();
  }
  if (first) log.Line(settings.name, Format("first command: v=%.3f m/s, w=%.3f rad/s", v, w));
}

void RobotCore::Stop(const std::string& why) {
  {
    std::lock_guard<std::mutex> hold(lock);
    driving = false;
  }
  if (Command(Order::Stop, 0.0, 0.0)) log.Line(settings.name, "stopping the wheels: " + why);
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
  if (Command(Order::Stop, 0.0, 0.0)) {
    log.Line(settings.name, who + " went away; stopping the wheels");
  }
}

bool RobotCore::Command(Order order, double v, double w) {
  std::string refusal;
  {
    std::lock_guard<std::mutex> hold(lock);
    if (quitting) return false;
    if (portState != PortState::Open) {
      // Said once an outage: a teleop sends ten commands a second.
      if (refusalLogged) return false;
      refusalLogged = true;
      refusal = portState == PortState::Gone
                    ? portProblem
                    : "the port is back, but the robot has not answered its stop yet";
    } else {
      pending = order;
      pendingV = v;
      pendingW = w;
    }
  }
  if (!refusal.empty()) {
    log.Line(settings.name, "commands refused until the robot is back: " + refusal);
    return false;
  }
  commandsChanged.notify_all();
  return true;
}

void RobotCore::RunCommands() {
  std::unique_lock<std::mutex> hold(lock);
  const auto ready = [this] { return quitting || pending != Order::None; };
  for (;;) {
    if (const auto due = nonFinite.Due()) {
      commandsChanged.wait_until(hold, *due, ready);
    } else {
      commandsChanged.wait(hold, ready);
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
    commandRunning = true;
    hold.unlock();
    // The driver's watchdog counts each Move as a command and stops the wheels
    // itself when the next one is late.
    if (order == Order::Drive) {
      robot.Move(v, w);
    } else {
      robot.WheelKillPower();
    }
    hold.lock();
    commandRunning = false;
    commandsChanged.notify_all();
  }
}

void RobotCore::ObservePass(bool answered, const RovikSerialWrapper::OdometrySample& pass,
                            void* context) {
  static_cast<RobotCore*>(context)->OnPass(answered, pass);
}

// On the odometer's thread, after each of its passes: the only thread of the
// core that wakes at the rate.
void RobotCore::OnPass(bool answered, const RovikSerialWrapper::OdometrySample& pass) {
  lastPass.store(Clock::now().time_since_epoch().count());
  // The odometer's failed passes give no reading: the counters tell that
  // exchanges failed, and whether the line itself did.
  const LinkStatistics now = robot.Statistics();
  const Clock::time_point at = Clock::now();
  PortState state = PortState::Open;
  bool lineFailed = false;
  LinkStatistics since;
  {
    std::lock_guard<std::mutex> hold(lock);
    if (quitting) return;
    state = portState;
    // A line being opened again has counters of its own from its opening on.
    if (state == PortState::Gone) return;
    lineFailed = LineFailures(now) != LineFailures(seen);
    if (now.failures != seen.failures) {
      everFailed = true;
      lastFailure = at;
    }
    seen = now;
    since = atReading;
    if (answered && state == PortState::Open) atReading = now;
    if (answered && state == PortState::Restoring) answeredAgain = true;
  }

  if (answered && state == PortState::Restoring) {
    // The port's supervisor stops the robot first, then serves it.
    portChanged.notify_all();
  } else if (answered) {
    TakeReading(pass);
  }

  if (lineFailed) {
    PortFailed();
    return;
  }
  if (!answered && state == PortState::Open) {
    bool lost = false;
    {
      std::lock_guard<std::mutex> hold(lock);
      lost = !silent && ClassifyLink(Observe(at)) == LinkLevel::Error;
      silent = silent || lost;
    }
    if (lost) {
      log.Line(settings.name, "link lost: " + RovikSerialWrapper::Describe(Between(since, now)) +
                                  "; no odometry until the robot answers again");
    }
  }
}

// Wakes only while the port is gone or the robot on a port that came back
// has not answered its stop yet.
void RobotCore::RunPortSupervisor() {
  const auto reopenPeriod = std::chrono::duration_cast<Clock::duration>(
      std::chrono::duration<double>(settings.reopenInterval));
  std::unique_lock<std::mutex> hold(lock);
  for (;;) {
    portChanged.wait(hold, [this] {
      return quitting || portState == PortState::Gone ||
             (portState == PortState::Restoring && answeredAgain);
    });
    if (quitting) return;
    if (portState == PortState::Gone) {
      supervisorRound = Clock::now();
      if (portChanged.wait_for(hold, reopenPeriod, [this] { return quitting; })) return;
      hold.unlock();
      Reopen();
      hold.lock();
      continue;
    }
    // Restoring, and the robot answers again on the port that came back.
    answeredAgain = false;
    hold.unlock();
    bool restored = false;
    {
      std::lock_guard<std::mutex> reopening(reopenLock);
      restored = !Quitting() && Restore();
    }
    hold.lock();
    if (restored && portState == PortState::Restoring) {
      portState = PortState::Open;
      const double goneFor = Seconds(Clock::now() - goneSince);
      hold.unlock();
      log.Line(settings.name,
               Format("the robot answers again, %.1f s after its port went; serving it", goneFor));
      hold.lock();
    }
  }
}

void RobotCore::TakeReading(const RovikSerialWrapper::OdometrySample& pass) {
  const Clock::time_point now = Clock::now();
  OdometrySample sample;
  sample.stamp = std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::microseconds(pass.stampMicros)));
  sample.v = pass.v;
  sample.w = pass.w;
  bool wasSilent = false;
  double silentFor = 0.0;
  {
    std::lock_guard<std::mutex> hold(lock);
    // Set here, on the odometer's thread between two of its passes, so that
    // no reopen comes between.
    if (poseSet) {
      // The odometer carries the whole pose from its next pass on; this one
      // started from the old pose.
      origin = {};
      robot.SetOdometry(poseSet->x, poseSet->y, poseSet->theta);
      passesBeforePose = pass.sequence;
      poseSet.reset();
    }
    if (pass.sequence <= passesBeforePose) return;
    const PlanarPose pose = Compose(origin, {pass.x, pass.y, pass.theta});
    sample.x = pose.x;
    sample.y = pose.y;
    sample.theta = pose.theta;
    sample.sequence = latest ? latest->sequence + 1 : 1;
    latest = sample;
    wasSilent = std::exchange(silent, false);
    silentFor = Seconds(now - lastReading);
    lastReading = now;
    recentReadings.push_back(now);
    while (!recentReadings.empty() && Seconds(now - recentReadings.front()) > kRateWindowSeconds) {
      recentReadings.pop_front();
    }
  }
  readingsChanged.notify_all();
  if (wasSilent) log.Line(settings.name, Format("link back after %.1f s", silentFor));
  std::lock_guard<std::mutex> delivering(deliveryLock);
  for (const auto& [id, callback] : subscribers) callback(sample);
}

void RobotCore::PortFailed() {
  const std::string problem = LineProblem(settings.port);
  {
    std::lock_guard<std::mutex> hold(lock);
    if (portState == PortState::Open) {
      goneSince = Clock::now();
      refusalLogged = false;
    }
    portState = PortState::Gone;
    portProblem = problem;
    portNoted.clear();
    pending = Order::None;
    silent = false;
  }
  portChanged.notify_all();
  // Each attempt to open the port again would first send the stop into the dead line.
  robot.Apply(LinkSettings(false));
  log.Line(settings.name,
           Format("port lost: %s; no odometry and no commands until it is back; opening it again "
                  "every %g s",
                  problem.c_str(), settings.reopenInterval));
}

bool RobotCore::Reopen() {
  std::lock_guard<std::mutex> reopening(reopenLock);
  {
    std::unique_lock<std::mutex> hold(lock);
    // A command under way when the line failed ends before the line is a new one.
    commandsChanged.wait(hold, [this] { return quitting || !commandRunning; });
    if (quitting) return false;
  }
  std::string problem;  // why it was not taken; empty while the path leads nowhere
  bool opened = false;
  const std::vector<PortHolder> holders =
      settings.shared ? std::vector<PortHolder>{} : PortHolders(settings.port);
  if (!holders.empty()) {
    problem = "the port " + settings.port +
              " is back, but open in another program: " + HeldBy(holders) +
              "; it is taken once that program closes it";
  } else if (robot.RCMInit(settings.port.c_str())) {
    opened = true;
  } else {
    const std::string reason = robot.OpenFailureReason();
    if (reason != std::strerror(ENOENT)) {
      const std::string hint =
          IsAccessReason(reason) ? OpenFailureHint(settings.port, reason) : std::string();
      problem = "the port " + settings.port + " is back, but does not open: " + reason +
                (hint.empty() ? "" : "; " + hint);
    }
  }
  if (!opened) {
    bool note = false;
    {
      std::lock_guard<std::mutex> hold(lock);
      if (!problem.empty()) portProblem = problem;
      note = !problem.empty() && problem != portNoted;
      if (note) portNoted = problem;
    }
    if (note) log.Line(settings.name, problem);
    return false;
  }

  // The old line's failures are behind: what fails from here is the new one's.
  {
    const LinkStatistics baseline = robot.Statistics();
    std::lock_guard<std::mutex> hold(lock);
    seen = atReading = baseline;
    answeredAgain = false;
  }
  robot.Apply(LinkSettings(true));
  const bool answered = Restore();
  double goneFor = 0.0;
  {
    std::lock_guard<std::mutex> hold(lock);
    portState = answered ? PortState::Open : PortState::Restoring;
    portProblem.clear();
    const Clock::time_point now = Clock::now();
    goneFor = Seconds(now - goneSince);
    // The outage's failures end now, however long ago it began: WARN counts from here.
    everFailed = true;
    lastFailure = now;
  }
  log.Line(settings.name,
           Format("port back after %.1f s%s", goneFor,
                  answered ? ""
                           : ", but the robot does not answer; it is stopped and served once "
                             "it does"));
  return true;
}

// The robot may still drive at the last speeds it was given: it stops before
// anything else goes out.
bool RobotCore::Restore() {
  robot.WheelKillPower();
  bool answered = RCMotion::LastCall().failures == 0;
  if (answered && settings.wheelInit) {
    robot.WheelInit();
    answered = RCMotion::LastCall().failures == 0;
  }
  // A new odometer, so that the counts of a controller switched off and on
  // again make no jump; odom goes on from where it was.
  {
    std::lock_guard<std::mutex> hold(lock);
    if (poseSet) {
      origin = *poseSet;
    } else if (latest) {
      origin = {latest->x, latest->y, latest->theta};
    }
    poseSet.reset();
    passesBeforePose = 0;  // the new odometer counts its passes from 1
  }
  robot.OdometryInit(settings.rate);
  return answered;
}

bool RobotCore::Quitting() const {
  std::lock_guard<std::mutex> hold(lock);
  return quitting;
}

void RobotCore::SetPose(const PlanarPose& pose) {
  {
    std::lock_guard<std::mutex> hold(lock);
    poseSet = pose;
  }
  log.Line(settings.name,
           Format("pose set to x %.3f m, y %.3f m, yaw %.3f rad", pose.x, pose.y, pose.theta));
}

RobotCore::Subscription RobotCore::Subscribe(ReadingCallback callback) {
  std::lock_guard<std::mutex> hold(deliveryLock);
  subscribers.emplace_back(++lastSubscriber, std::move(callback));
  return Subscription(this, lastSubscriber);
}

void RobotCore::Unsubscribe(std::uint64_t id) {
  std::lock_guard<std::mutex> hold(deliveryLock);
  subscribers.erase(std::remove_if(subscribers.begin(), subscribers.end(),
                                   [id](const auto& entry) { return entry.first == id; }),
                    subscribers.end());
}

std::optional<OdometrySample> RobotCore::LatestOdometry() const {
  std::lock_guard<std::mutex> hold(lock);
  return latest;
}

std::optional<OdometrySample> RobotCore::WaitOdometry(std::uint64_t after,
                                                      Clock::time_point deadline) const {
  std::unique_lock<std::mutex> hold(lock);
  if (!readingsChanged.wait_until(
          hold, deadline, [&] { return quitting || (latest && latest->sequence > after); }) ||
      quitting) {
    return std::nullopt;
  }
  return latest;
}

LinkObservation RobotCore::Observe(Clock::time_point now) const {
  LinkObservation observation;
  if (portState == PortState::Gone) observation.portProblem = portProblem;
  observation.secondsSinceReading = Seconds(now - lastReading);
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

std::chrono::steady_clock::time_point RobotCore::ReaderPass() const {
  const Clock::time_point pass{Clock::duration(lastPass.load())};
  std::lock_guard<std::mutex> hold(lock);
  // While the port is gone, its supervisor must go round as well.
  return portState == PortState::Gone ? std::min(pass, supervisorRound) : pass;
}

bool RobotCore::Shutdown() {
  {
    std::lock_guard<std::mutex> hold(lock);
    if (shutdownResult) return *shutdownResult;
    quitting = true;
  }
  commandsChanged.notify_all();
  readingsChanged.notify_all();
  portChanged.notify_all();
  if (commands.joinable()) commands.join();
  if (portSupervisor.joinable()) portSupervisor.join();
  bool answered = false;
  {
    std::lock_guard<std::mutex> reopening(reopenLock);
    robot.WheelKillPower();
    answered = RCMotion::LastCall().failures == 0;
  }
  // Once the robot took the stop, closing need not send it again.
  if (answered) robot.SetStopOnClose(false);
  // No reading after this: the subscribers may go.
  robot.SetOdometryObserver(nullptr, nullptr);
  std::lock_guard<std::mutex> hold(lock);
  shutdownResult = answered;
  return answered;
}

}  // namespace Rovikd
