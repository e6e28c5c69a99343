// CPU time the odometer's thread uses per second of running at low rates: it
// should sleep between passes, never spin. Beside it, at each rate, two
// threads of the benchmark's own show the floor the system sets: one makes
// the same two queries with plain system calls and sleeps as long, one only
// sleeps. Everything runs side by side over the same seconds, each client on
// a simulated controller of its own.
#include <RovikDrive/RCMotion.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include "PlainLine.h"
#include "RcmSim/SimulatedRcm.h"
#include "ThreadTasks.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kSettle = std::chrono::milliseconds(500);
constexpr auto kMeasured = std::chrono::seconds(5);
const double kRates[] = {10, 20, 50, 100};

std::chrono::nanoseconds CpuOf(pid_t thread) {
  const auto cpu = Bench::CpuTime(thread);
  if (!cpu) throw std::runtime_error("cannot read a thread's CPU time");
  return *cpu;
}

// One thread measured: its kernel id, and its simulator when it has one.
struct Measured {
  pid_t thread = 0;
  std::unique_ptr<RcmSim::SimulatedRcm> sim;
  std::chrono::nanoseconds cpuBefore{0};
  std::size_t packetsBefore = 0;
  double cpuPerSecond = 0;  // ms
  double passesPerSecond = 0;
};

// A thread of the benchmark's own that makes a pass (or nothing) every period.
class BaselineThread {
 public:
  BaselineThread(double rate, Measured& measured, bool exchange)
      : worker([this, rate, &measured, exchange] {
          measured.thread = gettid();
          std::unique_ptr<Bench::PlainLine> line;
          if (exchange) line = std::make_unique<Bench::PlainLine>(measured.sim->PortPath());
          started.store(true);
          const std::uint8_t right[] = {0x00, 0xE3, 0x00, 0x1D};
          const std::uint8_t left[] = {0x01, 0xE2, 0x00, 0x1D};
          std::uint8_t reply[6];
          const auto period = std::chrono::milliseconds(static_cast<int>(1000 / rate));
          while (!stop.load()) {
            if (line) {
              line->Exchange(right, sizeof right, reply, sizeof reply);
              line->Exchange(left, sizeof left, reply, sizeof reply);
            }
            std::this_thread::sleep_for(period);
          }
        }) {
    while (!started.load()) std::this_thread::yield();
  }
  ~BaselineThread() {
    stop.store(true);
    worker.join();
  }

 private:
  std::atomic<bool> started{false};
  std::atomic<bool> stop{false};
  std::thread worker;
};

void Begin(Measured& m) {
  m.cpuBefore = CpuOf(m.thread);
  if (m.sim) m.packetsBefore = m.sim->PacketCount();
}

void End(Measured& m, double seconds) {
  const auto used = CpuOf(m.thread) - m.cpuBefore;
  m.cpuPerSecond = std::chrono::duration<double, std::milli>(used).count() / seconds;
  if (m.sim) {
    m.passesPerSecond = static_cast<double>(m.sim->PacketCount() - m.packetsBefore) / 2 / seconds;
    if (!m.sim->Faults().empty()) throw std::runtime_error("fault: " + m.sim->Faults().front());
  }
}

}  // namespace

int main() {
  struct AtRate {
    Measured odometer;
    Measured plain;
    Measured sleeper;
    std::unique_ptr<RovikSerialWrapper::RCMotion> motion;
    std::unique_ptr<BaselineThread> plainThread;
    std::unique_ptr<BaselineThread> sleeperThread;
  };
  std::vector<AtRate> runs(std::size(kRates));
  for (std::size_t i = 0; i < runs.size(); ++i) {
    AtRate& run = runs[i];
    run.odometer.sim = std::make_unique<RcmSim::SimulatedRcm>();
    run.plain.sim = std::make_unique<RcmSim::SimulatedRcm>();
    run.motion = std::make_unique<RovikSerialWrapper::RCMotion>();
    if (!run.motion->RCMInit(run.odometer.sim->PortPath().c_str())) return 1;
    // The odometer's thread is the one task that OdometryInit adds to the process.
    const auto before = Bench::ThreadIds();
    run.motion->OdometryInit(kRates[i]);
    const auto added = Bench::AddedThread(before, Bench::ThreadIds());
    if (!added) throw std::runtime_error("cannot tell the odometer's thread");
    run.odometer.thread = *added;
    run.plainThread = std::make_unique<BaselineThread>(kRates[i], run.plain, true);
    run.sleeperThread = std::make_unique<BaselineThread>(kRates[i], run.sleeper, false);
  }
  std::this_thread::sleep_for(kSettle);

  const auto begin = Clock::now();
  for (AtRate& run : runs) {
    for (Measured* m : {&run.odometer, &run.plain, &run.sleeper}) Begin(*m);
  }
  std::this_thread::sleep_for(kMeasured);
  const double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
  for (AtRate& run : runs) {
    for (Measured* m : {&run.odometer, &run.plain, &run.sleeper}) End(*m, seconds);
  }

  std::printf(
      "Idle cost: CPU time of the odometer's own thread (the scheduler's count in\n"
      "/proc/self/task/TID/schedstat) over %.1f s, beside a thread making the same passes\n"
      "with plain system calls and one that only sleeps as long; all side by side\n\n",
      seconds);
  std::printf(
      "| rate (1/s) | passes (1/s) | odometer (ms/s) | odometer per pass (us) | "
      "plain calls (ms/s) | sleep only (ms/s) |\n");
  std::printf(
      "|-----------:|-------------:|----------------:|-----------------------:|"
      "-------------------:|------------------:|\n");
  for (std::size_t i = 0; i < runs.size(); ++i) {
    const AtRate& run = runs[i];
    std::printf("| %10.0f | %12.1f | %15.3f | %22.1f | %18.3f | %17.3f |\n", kRates[i],
                run.odometer.passesPerSecond, run.odometer.cpuPerSecond,
                run.odometer.cpuPerSecond * 1000 / run.odometer.passesPerSecond,
                run.plain.cpuPerSecond, run.sleeper.cpuPerSecond);
  }
  std::printf("\nGoal: under 1 ms per second at rates 20 and 100\n");
  return 0;
}
