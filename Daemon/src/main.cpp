// rovikd: owns the robot and serves it to front ends on the network until a
// stop signal; the wheels stop on every way out.
#include <cstdio>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "DaemonOptions.h"
#include "FrontEnd.h"
#include "Log.h"
#include "RcmSim/SimulatedRcm.h"
#include "RobotCore.h"
#include "StopSignals.h"
#include "dds/DdsFrontEnd.h"
#include "web/WebFrontEnd.h"

namespace {

using namespace Rovikd;

constexpr int kExitSuccess = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

int Serve(const DaemonOptions& options, Log& log) {
  // Before the simulator's, the driver's and DDS's threads, which inherit the mask.
  StopSignals signals;
  // Declared before the core, so that it outlives the port it provides.
  std::unique_ptr<RcmSim::SimulatedRcm> simulator;
  RobotSettings settings;
  settings.name = options.robotNamespace;
  settings.wheelInit = options.wheelInit;
  settings.rate = options.rate;
  settings.commandTimeout = options.commandTimeout;
  settings.replyTimeoutMs = options.replyTimeoutMs;
  settings.trace = options.trace;
  if (options.port) {
    settings.port = *options.port;
  } else {
    simulator = std::make_unique<RcmSim::SimulatedRcm>();
    settings.port = simulator->PortPath();
    log.Line(settings.name,
             "no --port given: using a simulated robot control module on " + settings.port);
  }

  std::unique_ptr<RobotCore> robot;
  try {
    robot = std::make_unique<RobotCore>(settings, log);
  } catch (const StartFailure& failure) {
    log.Line(settings.name, failure.what());
    return kExitFailure;
  }
  std::vector<std::unique_ptr<FrontEnd>> frontEnds;
  try {
    if (options.dds) frontEnds.push_back(StartDdsFrontEnd({robot.get()}));
    if (options.webAddress) {
      frontEnds.push_back(
          StartWebFrontEnd(*robot, log, {*options.webAddress, options.webPort, options.webToken}));
    }
  } catch (const FrontEndFailure& failure) {
    log.Line(settings.name, failure.what());
    for (auto& frontEnd : frontEnds) frontEnd->Stop();
    robot->Shutdown();
    return kExitFailure;
  }
  std::string served;
  for (const auto& frontEnd : frontEnds) served += "; " + frontEnd->Describe();
  log.Line(settings.name,
           Format("started: robot on %s, odometry at %g Hz, command time-out %g s, reply "
                  "time-out %u ms%s",
                  settings.port.c_str(), settings.rate, settings.commandTimeout,
                  static_cast<unsigned>(settings.replyTimeoutMs), served.c_str()));

  const int received = signals.Wait();
  for (auto& frontEnd : frontEnds) frontEnd->Stop();
  const bool stopped = robot->Shutdown();
  robot.reset();
  log.Line(settings.name,
           std::string("exiting on ") + StopSignals::Name(received) +
               (stopped ? ": the wheels are stopped"
                        : ": the robot did not answer the stop; the wheels may still be turning"));
  return stopped ? kExitSuccess : kExitFailure;
}

}  // namespace

int main(int argc, char* argv[]) {
  Log log;
  DaemonOptions options;
  try {
    options = ParseOptions(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const UsageError& error) {
    std::fprintf(stderr, "rovikd: %s\nTry 'rovikd --help'.\n", error.what());
    return kExitUsage;
  }
  if (options.help) {
    std::fputs(kHelp, stdout);
    return std::fflush(stdout) == 0 ? kExitSuccess : kExitFailure;
  }
  try {
    return Serve(options, log);
  } catch (const std::exception& error) {
    log.Line(options.robotNamespace, error.what());
    return kExitFailure;
  }
}
