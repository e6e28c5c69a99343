// N robots in one process: each on its own pseudo-terminal with its own
// simulated controller, one thread per robot calling EncoderPosition. Beside
// each run, the same threads make the same writes and reads with plain system
// calls on the same descriptors the driver opened. With the one lock of the
// process the total stays near one robot's rate; with a lock per object
// (SetOwnLock) the robots go side by side. Blocks of each kind alternate, so
// what the machine does meanwhile falls on all alike.
#include <RovikDrive/RCMotion.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "PlainLine.h"
#include "RcmSim/SimulatedRcm.h"

namespace {

using Clock = std::chrono::steady_clock;
using RovikSerialWrapper::RCMotion;

constexpr auto kBlock = std::chrono::milliseconds(400);
constexpr int kRounds = 5;
// The two position queries of EncoderPosition, right then left, as on the wire.
constexpr std::uint8_t kRightQuery[] = {0x00, 0xE3, 0x00, 0x1D};
constexpr std::uint8_t kLeftQuery[] = {0x01, 0xE2, 0x00, 0x1D};

struct Robots {
  std::vector<std::unique_ptr<RcmSim::SimulatedRcm>> sims;
  std::vector<std::unique_ptr<RCMotion>> motions;
  std::vector<int> fds;

  explicit Robots(int n) {
    for (int i = 0; i < n; ++i) {
      sims.push_back(std::make_unique<RcmSim::SimulatedRcm>());
      motions.push_back(std::make_unique<RCMotion>());
      if (!motions.back()->RCMInit(sims.back()->PortPath().c_str()))
        throw std::runtime_error("cannot open " + sims.back()->PortPath());
      fds.push_back(Bench::DescriptorOpenOn(sims.back()->PortPath()));
      if (fds.back() < 0) throw std::runtime_error("cannot find the driver's descriptor");
    }
  }
};

// Calls per second of all threads together during one block.
template <typename Call>
double Block(int n, Call call) {
  std::atomic<bool> go{false};
  std::atomic<bool> stop{false};
  std::vector<std::uint64_t> counts(static_cast<std::size_t>(n), 0);
  std::vector<std::thread> threads;
  for (int i = 0; i < n; ++i) {
    threads.emplace_back([&, i] {
      while (!go.load()) std::this_thread::yield();
      std::uint64_t done = 0;
      while (!stop.load()) {
        call(i);
        ++done;
      }
      counts[static_cast<std::size_t>(i)] = done;
    });
  }
  const auto start = Clock::now();
  go.store(true);
  std::this_thread::sleep_for(kBlock);
  stop.store(true);
  for (std::thread& t : threads) t.join();
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  std::uint64_t total = 0;
  for (const std::uint64_t c : counts) total += c;
  return static_cast<double>(total) / seconds;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main() {
  std::printf(
      "Many robots: N robots, each on its own pseudo-terminal and simulated RCM, one thread\n"
      "per robot calling EncoderPosition; beside plain write/read calls by the same threads on\n"
      "the same lines, in alternating blocks of %lld ms, %d rounds; ratio: median (min-max)\n"
      "over the rounds of the driver's rate over the plain rate of the neighbouring block\n\n",
      static_cast<long long>(kBlock.count()), kRounds);
  std::printf(
      "| N | lock                  | driver (calls/s) | plain (calls/s) | ratio               |\n");
  std::printf(
      "|--:|-----------------------|-----------------:|----------------:|---------------------|\n");
  for (const int n : {1, 2, 4, 8}) {
    Robots robots(n);
    const auto plain = [&](int i) {
      std::uint8_t reply[6];
      const int fd = robots.fds[static_cast<std::size_t>(i)];
      if (!Bench::PlainExchange(fd, kRightQuery, sizeof kRightQuery, reply, sizeof reply) ||
          !Bench::PlainExchange(fd, kLeftQuery, sizeof kLeftQuery, reply, sizeof reply))
        throw std::runtime_error("the plain line failed");
    };
    const auto driver = [&](int i) {
      RovikSerialWrapper::EncoderCount right = 0;
      RovikSerialWrapper::EncoderCount left = 0;
      robots.motions[static_cast<std::size_t>(i)]->EncoderPosition(right, left);
    };
    for (const bool own : {false, true}) {
      for (auto& m : robots.motions) m->SetOwnLock(own);
      Block(n, driver);  // warm up
      std::vector<double> ratios;
      std::vector<double> driverRates;
      std::vector<double> plainRates;
      for (int round = 0; round < kRounds; ++round) {
        // Plain first in even rounds, driver first in odd ones.
        double d = 0;
        double p = 0;
        if (round % 2 == 0) {
          p = Block(n, plain);
          d = Block(n, driver);
        } else {
          d = Block(n, driver);
          p = Block(n, plain);
        }
        driverRates.push_back(d);
        plainRates.push_back(p);
        ratios.push_back(d / p);
      }
      const auto [low, high] = std::minmax_element(ratios.begin(), ratios.end());
      std::printf("| %d | %-21s | %16.0f | %15.0f | %.2f (%.2f-%.2f)    |\n", n,
                  own ? "own (SetOwnLock)" : "one for the process", Median(driverRates),
                  Median(plainRates), Median(ratios), *low, *high);
    }
  }
  std::printf("\nMachine threads: %u\n", std::thread::hardware_concurrency());
  return 0;
}
