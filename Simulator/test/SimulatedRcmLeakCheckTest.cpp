// A leak check run while a simulator works, as a fuzzer's is after every input,
// must find nothing. LeakSanitizer cannot see the stack of a live thread whose
// thread id a finished thread of the process had before (it looks the id up
// and finds the finished one), so whatever only such a worker's stack holds is
// reported as leaked once the system's thread ids have gone round. The test
// makes that happen on purpose; it is built for AddressSanitizer builds only.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sanitizer/lsan_interface.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "LineClient.h"
#include "RcmSim/SimulatedRcm.h"

namespace RcmSimTest {
namespace {

// Going round a larger id space takes minutes; systems with one skip the test.
constexpr long kLargestIdSpace = 65536;
constexpr int kBurners = 8;
constexpr int kSimulatorTries = 20;

long ThreadIdSpace() {
  std::ifstream file("/proc/sys/kernel/pid_max");
  long pidMax = 0;
  file >> pidMax;
  return pidMax;
}

long CurrentThreadId() { return static_cast<long>(::syscall(SYS_gettid)); }

std::set<long> ThreadsOfThisProcess() {
  std::set<long> ids;
  const std::unique_ptr<DIR, int (*)(DIR*)> tasks(::opendir("/proc/self/task"), ::closedir);
  if (!tasks) return ids;
  while (const dirent* entry = ::readdir(tasks.get())) {
    if (entry->d_name[0] != '.') ids.insert(std::stol(entry->d_name));
  }
  return ids;
}

// Starts and joins threads until the ids have gone round once; returns the ids they had.
std::set<long> UseUpThreadIds(long count) {
  std::mutex mutex;
  std::set<long> used;
  std::vector<std::thread> burners;
  for (int b = 0; b < kBurners; ++b) {
    burners.emplace_back([&] {
      for (long i = 0; i < count / kBurners; ++i) {
        long id = 0;
        std::thread([&id] { id = CurrentThreadId(); }).join();
        const std::lock_guard<std::mutex> lock(mutex);
        used.insert(id);
      }
    });
  }
  for (std::thread& burner : burners) burner.join();
  return used;
}

TEST(SimulatedRcmLeakCheck, FindsNothingWhileAWorkerWithAReusedThreadIdWaits) {
  const long idSpace = ThreadIdSpace();
  if (idSpace <= 0 || idSpace > kLargestIdSpace) {
    GTEST_SKIP() << "thread ids go up to " << idSpace << "; going round them takes too long";
  }
  const std::set<long> used = UseUpThreadIds(idSpace + 1024);

  std::unique_ptr<RcmSim::SimulatedRcm> sim;
  for (int attempt = 0; attempt < kSimulatorTries && !sim; ++attempt) {
    const std::set<long> before = ThreadsOfThisProcess();
    sim = std::make_unique<RcmSim::SimulatedRcm>();
    bool reused = false;
    for (const long id : ThreadsOfThisProcess()) {
      reused = reused || (before.count(id) == 0 && used.count(id) != 0);
    }
    if (!reused) sim.reset();
  }
  if (!sim) GTEST_SKIP() << "no simulator worker got a thread id used before";

  // A whole exchange, so the worker has read, answered and gone back to waiting.
  LineClient client(sim->PortPath());
  ASSERT_EQ(client.Exchange(Packet(0, kQueryPosition), 6), ValueReply(0));
  ASSERT_EQ(sim->PacketCount(), 1u);

  EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0)
      << "LeakSanitizer reported memory of the live simulator (report above)";
}

}  // namespace
}  // namespace RcmSimTest
