// rovikd: owns the robot and serves it to front ends on the network until a
// stop signal; the wheels stop on every way out.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "DaemonOptions.h"
#include "FrontEnd.h"
#include "Log.h"
#include "RcmSim/SimulatedRcm.h"
#include "RobotCore.h"
#include "StopSignals.h"
#include "dds/DdsFrontEnd.h"
#include "sensors/IrCalibration.h"
#include "sensors/SensorFeed.h"
#include "sensors/SensorReader.h"
#include "web/WebFrontEnd.h"

namespace {

using namespace Rovikd;

constexpr int kExitSuccess = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

// Brings up every robot, or none: a robot that does not start takes the
// started ones down again, their wheels stopped.
int Serve(const DaemonOptions& options, Log& log, const std::optional<IrCalibration>& calibration) {
  // Before the simulators', the driver's and DDS's threads, which inherit the mask.
  StopSignals signals;
  // Declared before the cores, so that they outlive the ports they provide.
  std::vector<std::unique_ptr<RcmSim::SimulatedRcm>> simulators;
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
    if (choice.port) {
      settings.port = *choice.port;
    } else {
      simulators.push_back(std::make_unique<RcmSim::SimulatedRcm>());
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
  std::vector<RobotCore*> served;
  for (auto& robot : robots) served.push_back(robot.get());
  // The board beside the first robot, read apart from every core.
  std::unique_ptr<SensorReader> sensorReader;
  SensorFeed sensors;
  if (options.sensors) {
    sensorReader =
        std::make_unique<SensorReader>(options.sensorRate, log, served.front()->Settings().name);
    sensors.reader = sensorReader.get();
    sensors.calibration = calibration;
  }

  std::vector<std::unique_ptr<FrontEnd>> frontEnds;
  try {
    if (options.dds) frontEnds.push_back(StartDdsFrontEnd(served, options.domain, sensors));
    if (options.webAddress) {
      frontEnds.push_back(StartWebFrontEnd(
          *served.front(), log,
          {*options.webAddress, options.webPort, options.webToken, options.webBothLoopbacks},
          sensors));
    }
  } catch (const FrontEndFailure& failure) {
    log.Line(failure.what());
    for (auto& frontEnd : frontEnds) frontEnd->Stop();
    sensorReader.reset();
    robots.clear();
    return kExitFailure;
  }
  std::string ends;
  for (const auto& frontEnd : frontEnds) ends += "; " + frontEnd->Describe();
  for (const RobotCore* robot : served) {
    const RobotSettings& settings = robot->Settings();
    log.Line(settings.name,
             Format("started: robot on %s, odometry at %g Hz, command time-out %g s, reply "
                    "time-out %u ms%s",
                    settings.port.c_str(), settings.rate, settings.commandTimeout,
                    static_cast<unsigned>(settings.replyTimeoutMs), ends.c_str()));
  }

  const int received = signals.Wait();
  for (auto& frontEnd : frontEnds) frontEnd->Stop();
  if (sensorReader) sensorReader->Stop();
  bool allStopped = true;
  for (RobotCore* robot : served) {
    const bool stopped = robot->Shutdown();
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
  if (options.help || options.version) {
    std::fputs(options.help ? kHelp : "rovikd " ROVIKDRIVE_VERSION "\n", stdout);
    return std::fflush(stdout) == 0 ? kExitSuccess : kExitFailure;
  }
  // A calibration that cannot be used is the command line's fault, said before anything starts.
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
    return Serve(options, log, calibration);
  } catch (const std::exception& error) {
    log.Line(options.robotNamespace, error.what());
    return kExitFailure;
  }
}
