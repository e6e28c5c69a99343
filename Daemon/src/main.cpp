// rovikd: owns the robot and serves it to front ends on the network until a
// stop signal; the wheels stop on every way out.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "DaemonOptions.h"
#include "FrontEnd.h"
#include "Log.h"
#include "RcmSim/LocalSimulator.h"
#include "RobotCore.h"
#include "ServiceManager.h"
#include "ServiceWatchdog.h"
#include "StopSignals.h"
#include "dds/DdsFrontEnd.h"
#include "sensors/IrCalibration.h"
#include "sensors/SensorFeed.h"
#include "sensors/SensorReader.h"
#include "web/WebFrontEnd.h"

namespace {

using namespace Rovikd;

// A usage error covers a bad command line, certificate or calibration, found before a robot
// starts. Failure covers what goes wrong later, including a robot that did not confirm its stop.
constexpr int kExitSuccess = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

// Brings up every robot, or none: a robot that does not start takes the
// started ones down again, their wheels stopped.
WebSettings WebSettingsOf(const DaemonOptions& options) {
  WebSettings settings;
  // Without an address the default of WebSettings stays, which lets the certificate check and the
  // front end share this function.
  settings.address = options.webAddress.value_or(settings.address);
  settings.port = options.webPort;
  settings.token = options.webToken;
  settings.ipv6Loopback = options.webBothLoopbacks;
  settings.certificateFile = options.webCertificate;
  settings.keyFile = options.webKey;
  settings.sendBufferBytes = options.webSendBuffer;
  return settings;
}

// Starts simulators, cores, the sensor reader and front ends in that order, waits for a stop
// signal, then stops the front ends and the reader before the cores. The locals are declared in
// order of dependence: should an exception leave this function, they are destroyed in reverse, so
// users go before what they use.
int Serve(const DaemonOptions& options, Log& log, const std::optional<IrCalibration>& calibration) {
  // Before the simulators', the driver's and DDS's threads, which inherit the mask.
  StopSignals signals;
  // Declared before the cores, so that they outlive the ports they provide.
  std::vector<std::unique_ptr<RcmSim::LocalSimulator>> simulators;
  // A core that goes shuts itself down first: its wheels stop.
  std::vector<std::unique_ptr<RobotCore>> robots;
  for (const RobotChoice& choice : options.robots) {
    RobotSettings settings;
    settings.name = choice.name;
    settings.wheelInit = options.wheelInit;
    settings.rate = options.rate;
    settings.commandTimeout = options.commandTimeout;
    settings.replyTimeoutMs = options.replyTimeoutMs;
    settings.reopenInterval = options.reopenInterval;
    settings.trace = options.trace;
    settings.shared = options.shared;
    // Settles the frame names for this robot from the shared options, so that two robots with
    // different names do not publish the same frames by default.
    settings.ros = Ros::ForRobot(options.ros, choice.name);
    if (choice.port) {
      settings.port = *choice.port;
    } else {
      std::unique_ptr<RcmSim::LocalSimulator> simulator;
      try {
        simulator = RcmSim::StartLocalSimulator();
      } catch (const std::runtime_error& failure) {
        log.Line(settings.name, std::string("the simulated robot does not start: ") +
                                    failure.what() + "; give --port PORT for a real one");
        // Takes down the cores started in earlier rounds: if the second of three robots fails
        // here, the first is shut down and the third is never tried.
        robots.clear();
        return kExitFailure;
      }
      // A null result means there is no simulator to run, as opposed to one that failed to start,
      // so the log gives a different reason.
      if (!simulator) {
        log.Line(settings.name,
                 "no port given, and " + RcmSim::LocalSimulatorMissing() + "; give --port PORT");
        robots.clear();
        return kExitFailure;
      }
      // Stored before the core is made, because the simulator has to keep its port open for as
      // long as the core uses it.
      simulators.push_back(std::move(simulator));
      settings.port = simulators.back()->PortPath();
      log.Line(settings.name,
               "no port given: using a simulated robot control module on " + settings.port);
    }
    try {
      robots.push_back(std::make_unique<RobotCore>(settings, log));
    } catch (const StartFailure& failure) {
      log.Line(settings.name, failure.what());
      robots.clear();
      return kExitFailure;
    }
  }
  // Plain pointers for the front ends and the watchdog. They stay valid because `robots` is not
  // changed again until it is cleared on the way out.
  std::vector<RobotCore*> served;
  for (auto& robot : robots) served.push_back(robot.get());
  // The board beside the first robot, read apart from every core.
  std::unique_ptr<SensorReader> sensorReader;
  SensorFeed sensors;
  if (options.sensors) {
    // front() relies on at least one robot in the options.
    sensorReader =
        std::make_unique<SensorReader>(options.sensorRate, log, served.front()->Settings().name);
    sensors.reader = sensorReader.get();
    sensors.calibration = calibration;
  }

  std::vector<std::unique_ptr<FrontEnd>> frontEnds;
  try {
    if (options.dds) {
      frontEnds.push_back(StartDdsFrontEnd(
          served, log, {options.domain, options.distro, options.cmdVelType}, sensors));
    }
    if (options.webAddress) {
      // The web front end gets the first robot alone, while DDS gets them all.
      frontEnds.push_back(StartWebFrontEnd(*served.front(), log, WebSettingsOf(options), sensors));
    }
  } catch (const FrontEndFailure& failure) {
    log.Line(failure.what());
    // If DDS is up and the web front end fails, DDS is stopped here, while the reader and the
    // cores it refers to still exist.
    for (auto& frontEnd : frontEnds) frontEnd->Stop();
    sensorReader.reset();
    robots.clear();
    return kExitFailure;
  }
  std::string ends;
  // Two front ends give "; A; B", ready to follow the text of the started line and of the status.
  for (const auto& frontEnd : frontEnds) ends += "; " + frontEnd->Describe();
  for (const RobotCore* robot : served) {
    const RobotSettings& settings = robot->Settings();
    log.Line(settings.name,
             Format("started: robot on %s, odometry at %g Hz, command time-out %g s, reply "
                    "time-out %u ms%s",
                    settings.port.c_str(), settings.rate, settings.commandTimeout,
                    static_cast<unsigned>(settings.replyTimeoutMs), ends.c_str()));
  }

  // Ready first, so that the supervisor hears it before any keep-alive.
  ServiceManager::Ready("serving " + std::to_string(served.size()) + " robot(s)" + ends);
  std::unique_ptr<ServiceWatchdog> watchdog = StartServiceWatchdog(served, log);
  // The main thread sleeps here for the whole service; the work is done on other threads.
  const int received = signals.Wait();
  ServiceManager::Stopping();
  // The watchdog was given the cores, so it goes before they shut down.
  watchdog.reset();
  for (auto& frontEnd : frontEnds) frontEnd->Stop();
  if (sensorReader) sensorReader->Stop();
  bool allStopped = true;
  for (RobotCore* robot : served) {
    const bool stopped = robot->Shutdown();
    // Shutdown is called on its own line above, not inside the &&, so that a robot that fails to
    // stop does not keep the next ones from being stopped.
    allStopped = allStopped && stopped;
    log.Line(robot->Settings().name,
             std::string("exiting on ") + StopSignals::Name(received) +
                 (stopped ? ": the wheels are stopped"
                          : ": the robot did not answer the stop; the wheels may still be "
                            "turning"));
  }
  robots.clear();
  return allStopped ? kExitSuccess : kExitFailure;
}

}  // namespace

int main(int argc, char* argv[]) {
  Log log;
  DaemonOptions options;
  try {
    options =
        ParseOptions(std::vector<std::string>(argv + 1, argv + argc), std::getenv("ROS_DOMAIN_ID"));
  } catch (const UsageError& error) {
    std::fprintf(stderr, "rovikd: %s\nTry 'rovikd --help'.\n", error.what());
    return kExitUsage;
  }
  // Help wins when both are asked for.
  if (options.help || options.version) {
    std::fputs(options.help ? kHelp : "rovikd " ROVIKDRIVE_VERSION "\n", stdout);
    // Output to a file or pipe is buffered, so a full disk may show up no earlier than at this
    // flush.
    return std::fflush(stdout) == 0 ? kExitSuccess : kExitFailure;
  }
  // Before the robot starts, as a command line's mistake is.
  if (options.webAddress) {
    if (const auto problem = CertificateProblem(WebSettingsOf(options))) {
      std::fprintf(stderr, "rovikd: web: %s\n", problem->c_str());
      return kExitUsage;
    }
  }
  // Read before Serve, so that an unusable file ends the program with no robot started.
  std::optional<IrCalibration> calibration;
  if (options.irCalibration) {
    try {
      calibration = ReadIrCalibration(*options.irCalibration);
    } catch (const CalibrationError& error) {
      std::fprintf(stderr, "rovikd: --ir-calibration %s\n", error.what());
      return kExitUsage;
    }
  }
  try {
    // Errors that Serve does not handle itself, such as signals that cannot be blocked, end up
    // below; by then its locals are destroyed and the cores with them.
    return Serve(options, log, calibration);
  } catch (const std::exception& error) {
    log.Line(options.robotNamespace, error.what());
    return kExitFailure;
  }
}
