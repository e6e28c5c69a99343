// The core of rovikd for one robot: it owns the driver object, drives the
// wheels on the front ends' behalf, reads the odometry, watches the link,
// takes the port back when it went away and stops the wheels on every way
// out. Front ends only call in here; every call is thread-safe and none
// waits for the robot.
//
// What wakes, per robot: the driver's odometer on its timer, at the rate,
// which after each pass looks at the link and hands the reading to the front
// ends' subscriptions; the core's command thread, for each command only; the
// port's supervisor, only while the port is gone or the robot on a port that
// came back has not answered yet; the driver's watchdog, for the command
// time-out only.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "LinkLevel.h"
#include "Log.h"
#include "RepeatedEvent.h"
#include "RovikDrive/RCMotion.h"
#include "ros/RosNames.h"

namespace Rovikd {

struct RobotSettings {
  std::string name;                    // the robot's namespace; empty for none
  std::string port;                    // what RCMInit opens
  bool wheelInit = true;               // run WheelInit at start and when the port is back
  double rate = 20.0;                  // odometry readings a second
  double commandTimeout = 0.5;         // seconds without a command before the wheels stop
  std::uint32_t replyTimeoutMs = 200;  // per exchange
  double reopenInterval = 0.5;         // seconds between attempts to open a port that went away
  bool trace = false;                  // every packet and reply on the log
  bool shared = false;                 // open the port even when another program has it open
  Ros::Conventions ros;                // its frames and covariances, for the front ends
};

// The robot could not be brought up: the reason and what to do, for the log.
class StartFailure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct OdometrySample {
  std::uint64_t sequence = 0;                   // 1 for the first reading, then counting up
  std::chrono::system_clock::time_point stamp;  // when it was read
  double x = 0.0, y = 0.0, theta = 0.0;         // metres, metres, radians, from the odometer
  double v = 0.0, w = 0.0;                      // m/s forward, rad/s counter-clockwise, measured
};

// A pose in the plane: metres, metres, radians (not wrapped).
struct PlanarPose {
  double x = 0.0, y = 0.0, theta = 0.0;
};

// Where the robot is in the odom frame when an odometer that started at
// `origin` (a pose in that frame) puts it at `local`.
PlanarPose Compose(const PlanarPose& origin, const PlanarPose& local);

struct LinkHealth {
  LinkLevel level = LinkLevel::Error;
  std::string summary;  // why the level is what it is
  std::string port;
  RovikSerialWrapper::LinkStatistics statistics;
  double odometryRate = 0.0;  // readings a second over the last two seconds
  double configuredRate = 0.0;
};

class RobotCore {
 public:
  using ReadingCallback = std::function<void(const OdometrySample&)>;

  // One front end's share of the readings; ends when it goes or is reset.
  class Subscription {
   public:
    Subscription() = default;
    Subscription(Subscription&& other) noexcept
        : core(std::exchange(other.core, nullptr)), id(other.id) {}
    Subscription& operator=(Subscription&& other) noexcept;
    ~Subscription() { Reset(); }
    // Returns once the callback is not running and will not be called again;
    // never call it from the callback.
    void Reset();

   private:
    friend class RobotCore;
    Subscription(RobotCore* owner, std::uint64_t number) : core(owner), id(number) {}
    RobotCore* core = nullptr;
    std::uint64_t id = 0;
  };

  // Opens the port, runs WheelInit unless told not to, sets the command
  // watchdog and starts the odometer and the core's threads. Throws
  // StartFailure when another program has the port open (unless `shared`),
  // the port does not open, or the robot does not answer.
  RobotCore(RobotSettings settings, Log& log);
  // Shutdown() if it was not called.
  ~RobotCore();
  RobotCore(const RobotCore&) = delete;
  RobotCore& operator=(const RobotCore&) = delete;

  const RobotSettings& Settings() const { return settings; }

  // Drives at v m/s and w rad/s; the latest call wins when the robot is slow
  // to take them. A non-finite value stops the wheels instead, with a log line
  // for the first and, while more come, one a second with their count.
  // Refused while the port is gone, with one log line an outage.
  void Drive(double v, double w);
  // Stops the wheels, saying why on the log.
  void Stop(const std::string& why);
  // A front end's commander went away (its connection closed, its publisher
  // left): the wheels stop at once rather than at the command time-out. Wheels
  // that a stop or a zero command left standing, or that the time-out has
  // stopped, need nothing: no stop and no line.
  void CommanderGone(const std::string& who);

  // Sets the odometer's pose (metres, metres, radians) through SetOdometry at
  // its next reading: the readings after it go on from the pose, and none
  // from before it comes later. Set while the port is gone, it holds from its
  // return.
  void SetPose(const PlanarPose& pose);

  // Hands each reading the robot answered to `callback` as it comes, once, in
  // order, on the driver's odometer thread; the next reading waits for it, so it
  // passes the reading on to its own executor rather than waiting itself.
  Subscription Subscribe(ReadingCallback callback);
  // The latest reading that came from the robot; none before the first.
  std::optional<OdometrySample> LatestOdometry() const;
  // Waits for a reading newer than sequence `after`; none at the deadline or
  // once the core shuts down.
  std::optional<OdometrySample> WaitOdometry(std::uint64_t after,
                                             std::chrono::steady_clock::time_point deadline) const;
  LinkHealth Health() const;
  // When the robot's reading last went round: the odometer's latest pass
  // (each takes at most its two exchanges and the longer of the period and
  // 100 ms) and, while the port is gone, the latest attempt to open it again
  // (each reopen interval, longer only by a reopen's exchanges).
  std::chrono::steady_clock::time_point ReaderPass() const;

  // Ends the commands, stops the wheels and waits for the stop to go out, then
  // ends the readings. True when the robot answered the stop. Call once the
  // front ends no longer call in; later calls return the first one's result.
  bool Shutdown();

 private:
  enum class Order { None, Drive, Stop };
  // Open: served. Gone: the line failed, the port is being opened again.
  // Restoring: open again, but the robot has not answered the stop yet.
  enum class PortState { Open, Gone, Restoring };
  using Clock = std::chrono::steady_clock;

  static void ReceiveLine(RovikSerialWrapper::LineKind kind, const char* line, void* core);
  RovikSerialWrapper::LinkOptions LinkSettings(bool stopOnClose) const;
  // False when refused: the core is quitting, or the port is gone.
  bool Command(Order order, double v, double w);
  void RunCommands();
  static void ObservePass(bool answered, const RovikSerialWrapper::OdometrySample& pass,
                          void* core);
  void OnPass(bool answered, const RovikSerialWrapper::OdometrySample& pass);
  void RunPortSupervisor();
  void TakeReading(const RovikSerialWrapper::OdometrySample& pass);
  void PortFailed();
  // One attempt; true once the port is open again.
  bool Reopen();
  // Stop, WheelInit unless told not to, a new odometer; true when the robot answered.
  bool Restore();
  bool Quitting() const;
  void Unsubscribe(std::uint64_t id);
  LinkObservation Observe(Clock::time_point now) const;  // under lock

  RobotSettings settings;
  Log& log;
  RovikSerialWrapper::RCMotion robot;

  mutable std::mutex lock;
  // Apart, so that a reading never wakes the command thread.
  std::condition_variable commandsChanged;          // an order, or the command thread free
  mutable std::condition_variable readingsChanged;  // a reading
  std::condition_variable portChanged;              // the port's state, for its supervisor
  bool quitting = false;
  std::optional<bool> shutdownResult;
  Order pending = Order::None;
  double pendingV = 0.0, pendingW = 0.0;
  bool commanded = false;  // a Drive came since start
  bool driving = false;    // the latest command drives the wheels
  Clock::time_point lastDrive;
  RepeatedEvent nonFinite{std::chrono::seconds(1)};
  double nonFiniteV = 0.0, nonFiniteW = 0.0;  // the latest refused
  bool commandRunning = false;                // the command thread is on the line

  PortState portState = PortState::Open;
  std::string portProblem;  // why the port cannot be used, while Gone
  std::string portNoted;    // the last such reason on the log, so that each is said once
  bool refusalLogged = false;
  Clock::time_point goneSince;
  bool answeredAgain = false;  // a pass answered while Restoring
  // The counters at the latest pass, and at the latest reading (to say what
  // failed since); from the port's latest opening on.
  RovikSerialWrapper::LinkStatistics seen;
  RovikSerialWrapper::LinkStatistics atReading;

  std::optional<OdometrySample> latest;
  std::deque<Clock::time_point> recentReadings;  // of the last two seconds, for the rate
  Clock::time_point lastReading;                 // since start, before the first
  bool silent = false;                           // "link lost" is on the log
  bool everFailed = false;
  Clock::time_point lastFailure;
  PlanarPose origin;  // where the running odometer started, in the odom frame
  // The driver's passes up to this one were integrated before a SetPose.
  std::uint64_t passesBeforePose = 0;
  std::optional<PlanarPose> poseSet;  // set, for the next reading to hand the odometer

  // Held for a reopen and for Shutdown's stop, so that the stop reaches the
  // line the port's supervisor may be opening.
  std::mutex reopenLock;
  // Held while the callbacks run, so that a subscription ends only between them.
  std::mutex deliveryLock;
  std::vector<std::pair<std::uint64_t, ReadingCallback>> subscribers;
  std::uint64_t lastSubscriber = 0;

  std::atomic<Clock::rep> lastPass{Clock::now().time_since_epoch().count()};
  Clock::time_point supervisorRound = Clock::now();  // while the port is gone

  std::thread commands;
  std::thread portSupervisor;
};

}  // namespace Rovikd
