// The core of rovikd for one robot: it owns the driver object, drives the
// wheels on the front ends' behalf, reads the odometry, watches the link and
// stops the wheels on every way out. Front ends only call in here; every call
// is thread-safe and none waits for the robot.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "LinkHealth.h"
#include "Log.h"
#include "RepeatedEvent.h"
#include "RovikDrive/RCMotion.h"

namespace Rovikd {

struct RobotSettings {
  std::string name;                    // the robot's namespace; empty for none
  std::string port;                    // what RCMInit opens
  bool wheelInit = true;               // run WheelInit once at start
  double rate = 20.0;                  // odometry readings a second
  double commandTimeout = 0.5;         // seconds without a command before the wheels stop
  std::uint32_t replyTimeoutMs = 500;  // per exchange
  bool trace = false;                  // every packet and reply on the log
  bool shared = false;                 // open the port even when another program has it open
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
  void Drive(double v, double w);
  // Stops the wheels, saying why on the log.
  void Stop(const std::string& why);
  // A front end's commander went away (its connection closed, its publisher
  // left): the wheels stop at once rather than at the command time-out. Wheels
  // that a stop or a zero command left standing, or that the time-out has
  // stopped, need nothing: no stop and no line.
  void CommanderGone(const std::string& who);

  // The latest reading that came from the robot; none before the first.
  std::optional<OdometrySample> LatestOdometry() const;
  // Waits for a reading newer than sequence `after`; none at the deadline or
  // once the core shuts down.
  std::optional<OdometrySample> WaitOdometry(std::uint64_t after,
                                             std::chrono::steady_clock::time_point deadline) const;
  LinkHealth Health() const;

  // Ends the commands, stops the wheels and waits for the stop to go out, then
  // ends the readings. True when the robot answered the stop. Call once the
  // front ends no longer call in; later calls return the first one's result.
  bool Shutdown();

 private:
  enum class Order { None, Drive, Stop };
  using Clock = std::chrono::steady_clock;

  static void ReceiveLine(RovikSerialWrapper::LineKind kind, const char* line, void* core);
  void Command(Order order, double v, double w);
  void RunCommands();
  void RunReadings();
  LinkObservation Observe(Clock::time_point now) const;  // under lock

  RobotSettings settings;
  Log& log;
  RovikSerialWrapper::RCMotion robot;

  mutable std::mutex lock;
  mutable std::condition_variable changed;
  bool quitting = false;
  std::optional<bool> shutdownResult;
  Order pending = Order::None;
  double pendingV = 0.0, pendingW = 0.0;
  bool commanded = false;  // a Drive came since start
  bool driving = false;    // the latest command drives the wheels
  Clock::time_point lastDrive;
  RepeatedEvent nonFinite{std::chrono::seconds(1)};
  double nonFiniteV = 0.0, nonFiniteW = 0.0;  // the latest refused

  std::optional<OdometrySample> latest;
  std::deque<Clock::time_point> recentReadings;  // of the last two seconds, for the rate
  Clock::time_point started;
  Clock::time_point lastGoodPass;
  bool lastPassAnswered = true;
  bool everFailed = false;
  Clock::time_point lastFailure;

  std::thread commands;
  std::thread readings;
};

}  // namespace Rovikd
