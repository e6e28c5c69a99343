// Which rates read back from a device serve the controller, and how a refusal
// names the rate the device really runs at.
#include <gtest/gtest.h>

#include "ComPort.h"

namespace {

TEST(PortRate, WithinThreePercentOf250000BothWaysServes) {
  struct Case {
    unsigned out, in;
    const char* problem;  // empty: the rate serves
  };
  for (const Case& c : {
           Case{250000, 250000, ""},
           Case{249600, 249600, ""},  // what many adapters' dividers give
           Case{242500, 257500, ""},  // 3 % either side
           Case{242499, 250000, "the device runs at 242499 baud out and 250000 in, not 250000"},
           Case{38400, 38400, "the device runs at 38400 baud, not 250000"},
           Case{250000, 9600, "the device runs at 250000 baud out and 9600 in, not 250000"},
           Case{0, 0, "the device runs at 0 baud, not 250000"},
       }) {
    EXPECT_EQ(RovikSerialWrapper::RateProblem(c.out, c.in), c.problem) << c.out << "/" << c.in;
  }
}

}  // namespace
