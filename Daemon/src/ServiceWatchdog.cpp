/*
 * Runs one background thread that compares each reading loop's last pass with its allowance and
 * sends a keep-alive only while no loop is over it. StartServiceWatchdog asks for the manager's
 * interval, turns each robot into a LoopLiveness and builds the watchdog, whose thread runs until
 * destruction. The watched cores and the log are held by reference, so they must outlive it.
 */
#include "ServiceWatchdog.h"

#include <utility>

#include "ServiceManager.h"

namespace Rovikd {

namespace {

using Clock = std::chrono::steady_clock;

// A reopen runs a few exchanges (the stop, WheelInit's, the odometer's first),
// and may first wait for a command under way: ten reply time-outs cover them.
constexpr int kExchangesInAPass = 10;
constexpr auto kMargin = std::chrono::seconds(2);

}  // namespace

LoopLiveness ReaderLiveness(const RobotCore& core) {
  const RobotSettings& settings = core.Settings();
  // With a reopen interval of 5 s and a reply time-out of 500 ms the allowance is 5 + 10 * 0.5 + 2
  // = 12 s.
  const auto allowance = std::chrono::duration_cast<Clock::duration>(
      std::chrono::duration<double>(settings.reopenInterval) +
      std::chrono::milliseconds(settings.replyTimeoutMs) * kExchangesInAPass + kMargin);
  return {settings.name, [&core] { return core.ReaderPass(); }, allowance};
}

ServiceWatchdog::ServiceWatchdog(std::chrono::microseconds interval,
                                 std::vector<LoopLiveness> watched, Log& events,
                                 std::function<void()> send)
    : period(interval / 2), loops(std::move(watched)), log(events), keepAlive(std::move(send)) {
  // Started in the body, when every member that Run uses is initialised.
  thread = std::thread([this] { Run(); });
}

ServiceWatchdog::~ServiceWatchdog() {
  {
    // Set under the lock, so that Run cannot miss it between testing quitting and going to sleep.
    std::lock_guard<std::mutex> hold(lock);
    quitting = true;
  }
  wake.notify_all();
  thread.join();
}

void ServiceWatchdog::Run() {
  std::vector<bool> hung(loops.size(), false);
  std::unique_lock<std::mutex> hold(lock);
  for (;;) {
    bool alive = true;
    const Clock::time_point now = Clock::now();
    for (std::size_t i = 0; i < loops.size(); ++i) {
      const Clock::duration since = now - loops[i].lastPass();
      const bool stuck = since > loops[i].allowance;
      // Logs on a change only, so a loop that stays hung gives one line, not one every period.
      if (stuck != hung[i]) {
        hung[i] = stuck;
        log.Line(loops[i].name,
                 stuck ? Format("the reading loop has not gone round for %.1f s: no more "
                                "keep-alives to the service manager, which restarts rovikd",
                                std::chrono::duration<double>(since).count())
                       : std::string("the reading loop goes round again: keep-alives resume"));
      }
      alive = alive && !stuck;
    }
    if (alive) {
      // Unlocked: a manager slow to read its socket holds up the keep-alive, not the stop.
      hold.unlock();
      keepAlive();
      hold.lock();
    }
    // A stop set while the lock was released is seen here at once, as the predicate is tested
    // before sleeping.
    if (wake.wait_for(hold, period, [this] { return quitting; })) return;
  }
}

std::unique_ptr<ServiceWatchdog> StartServiceWatchdog(const std::vector<RobotCore*>& robots,
                                                      Log& log) {
  const std::optional<std::chrono::microseconds> interval = ServiceManager::WatchdogInterval();
  if (!interval) return nullptr;
  std::vector<LoopLiveness> loops;
  for (const RobotCore* robot : robots) loops.push_back(ReaderLiveness(*robot));
  return std::make_unique<ServiceWatchdog>(*interval, std::move(loops), log,
                                           ServiceManager::KeepAlive);
}

}  // namespace Rovikd
