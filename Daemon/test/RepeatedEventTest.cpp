#include <gtest/gtest.h>

#include <chrono>

#include "RepeatedEvent.h"

namespace Rovikd {
namespace {

using namespace std::chrono_literals;
using Clock = RepeatedEvent::Clock;

// Milliseconds from an arbitrary start.
Clock::time_point At(int ms) { return Clock::time_point{} + 1h + std::chrono::milliseconds(ms); }

TEST(RepeatedEvent, TheFirstIsSaidAtOnceAndTheRestOnceAnIntervalAsACount) {
  RepeatedEvent event(1s);
  EXPECT_TRUE(event.Add(At(0)));
  EXPECT_FALSE(event.Due());
  EXPECT_FALSE(event.Add(At(50)));
  EXPECT_FALSE(event.Add(At(100)));
  EXPECT_EQ(event.Due(), At(1000));
  EXPECT_EQ(event.Take(At(999)).count, 0u);
  RepeatedEvent::Summary summary = event.Take(At(1000));
  EXPECT_EQ(summary.count, 2u);
  EXPECT_EQ(summary.span, 1000ms);

  // The stream goes on: counted against the summary's line. A summary taken
  // late holds those that came after its time too.
  EXPECT_FALSE(event.Add(At(1500)));
  EXPECT_FALSE(event.Add(At(2600)));
  EXPECT_EQ(event.Due(), At(2000));
  summary = event.Take(At(2700));
  EXPECT_EQ(summary.count, 2u);
  EXPECT_EQ(summary.span, 1700ms);

  // Quiet for an interval: nothing to take, and the next one is said whole.
  EXPECT_EQ(event.Take(At(4000)).count, 0u);
  EXPECT_TRUE(event.Add(At(3700)));
  EXPECT_FALSE(event.Add(At(3900)));
  // The last ones before the end, ahead of their time.
  summary = event.Flush(At(4000));
  EXPECT_EQ(summary.count, 1u);
  EXPECT_EQ(summary.span, 300ms);
  EXPECT_FALSE(event.Due());
  EXPECT_EQ(event.Flush(At(4100)).count, 0u);
}

}  // namespace
}  // namespace Rovikd
