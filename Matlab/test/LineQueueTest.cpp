// The queue between the driver's threads and the interpreter's.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "LineQueue.h"

namespace {

using RovikDriveMex::LineQueue;

TEST(LineQueueTest, LinesFromSeveralThreadsArriveWholeAndInEachThreadsOrder) {
  constexpr int kThreads = 4;
  constexpr int kLines = 2000;
  // Room for all 8000 lines, so nothing may be dropped even if the threads finish before the first
  // Take.
  LineQueue queue(kThreads * kLines);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&queue, t] {
      for (int i = 0; i < kLines; ++i) {
        const std::string line = std::to_string(t) + " " + std::to_string(i) + "\n";
        LineQueue::Sink(line.c_str(), &queue);
      }
    });
  }
  // The number due next from each thread; how the threads interleave is left open.
  std::vector<int> next(kThreads, 0);
  std::size_t taken = 0;
  auto check = [&](const LineQueue::Taken& batch) {
    EXPECT_EQ(batch.dropped, 0u);
    for (const std::string& line : batch.lines) {
      int t = -1;
      int i = -1;
      ASSERT_EQ(std::sscanf(line.c_str(), "%d %d\n", &t, &i), 2) << line;
      ASSERT_TRUE(t >= 0 && t < kThreads) << line;
      EXPECT_EQ(i, next[t]) << "thread " << t << " out of order";
      // Set from the line itself, so one gap fails once: if 5 is missing, 6 fails and 7 passes
      // again.
      next[t] = i + 1;
      // sscanf would also accept two lines run together, such as "1 5\n1 6\n"; only the whole text
      // shows that.
      EXPECT_EQ(line, std::to_string(t) + " " + std::to_string(i) + "\n");
    }
    taken += batch.lines.size();
  };
  // Taken while the threads still push, as the interpreter's calls do.
  while (taken < static_cast<std::size_t>(kThreads * kLines / 2)) check(queue.Take());
  // Joined before the last Take, so no push can come after it and the total is final.
  for (std::thread& thread : threads) thread.join();
  check(queue.Take());
  EXPECT_EQ(taken, static_cast<std::size_t>(kThreads * kLines));
  EXPECT_TRUE(queue.Take().lines.empty());
}

TEST(LineQueueTest, BeyondTheCapacityKeepsTheNewestAndCountsTheRest) {
  LineQueue queue(3);
  EXPECT_FALSE(queue.Pending());
  // Five lines into room for three: a and b give way, c, d and e stay in order.
  for (const char* line : {"a\n", "b\n", "c\n", "d\n", "e\n"}) queue.Push(line);
  EXPECT_TRUE(queue.Pending());

  const LineQueue::Taken taken = queue.Take();
  EXPECT_EQ(taken.dropped, 2u);
  EXPECT_EQ(std::vector<std::string>(taken.lines.begin(), taken.lines.end()),
            (std::vector<std::string>{"c\n", "d\n", "e\n"}));
  EXPECT_FALSE(queue.Pending());

  // One line after the overflow: a count carried over would show 2 here, not 0.
  queue.Push("f\n");
  const LineQueue::Taken next = queue.Take();
  EXPECT_EQ(next.dropped, 0u) << "the count starts again after each Take";
  EXPECT_EQ(next.lines.size(), 1u);
}

}  // namespace
