// The service manager's keep-alives, sent while every robot's reading loop
// goes round: a rovikd whose loop hangs goes quiet and the manager restarts
// it. A robot that is silent or unplugged does not stop them, as its loop
// goes on waiting for it: the daemon outlives its devices.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Log.h"
#include "RobotCore.h"

namespace Rovikd {

struct LoopLiveness {
  std::string name;  // the robot's, for the log
  std::function<std::chrono::steady_clock::time_point()> lastPass;
  // How long one pass may take at most before the loop counts as hung.
  std::chrono::steady_clock::duration allowance;
};

// A core's reader, with the longest pass its settings allow: a reopen
// interval's wait and a reopen's exchanges, each up to the reply time-out.
LoopLiveness ReaderLiveness(const RobotCore& core);

class ServiceWatchdog {
 public:
  // Calls `keepAlive` every half `interval` while each loop's last pass is
  // within its allowance; says on the log when one is not, and when it is again.
  ServiceWatchdog(std::chrono::microseconds interval, std::vector<LoopLiveness> loops, Log& log,
                  std::function<void()> keepAlive);
  ~ServiceWatchdog();
  ServiceWatchdog(const ServiceWatchdog&) = delete;
  ServiceWatchdog& operator=(const ServiceWatchdog&) = delete;

 private:
  void Run();

  std::chrono::microseconds period;
  std::vector<LoopLiveness> loops;
  Log& log;
  std::function<void()> keepAlive;
  std::mutex lock;
  std::condition_variable wake;
  bool quitting = false;
  std::thread thread;
};

// The keep-alives the service manager asked for, over every robot's reader,
// sent through ServiceManager::KeepAlive; none when it asked for none.
std::unique_ptr<ServiceWatchdog> StartServiceWatchdog(const std::vector<RobotCore*>& robots,
                                                      Log& log);

}  // namespace Rovikd
