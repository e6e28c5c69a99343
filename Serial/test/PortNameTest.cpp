// The port name check, through the platform's own serial port: names that
// start with "COM" must go on with digits only.
#include <gtest/gtest.h>

#include <string>

#include "CapturedOpen.h"
#include "ComPort.h"
#include "PortName.h"

using RovikSerialWrapper::CheckPortName;
using RovikSerialWrapper::ComNumber;
using RovikSerialWrapper::ComPort;

namespace {

// The tail of the expected refusal message, after the part that quotes the name.
const char kBadNameHelp[] = "Identifier must be of the form: \"COM#\", where # is an integer.\n";

TEST(PortNameTest, RefusesComNamesThatAreNotComAndDigits) {
  // Each name has the prefix but fails on what follows: nothing at all, a letter, a sign or a
  // space. "COM3 " shows that a trailing space is not trimmed.
  for (const std::string name : {"COM", "COMx", "COM1a", "COM-1", "COM 3", "COM3 "}) {
    ComPort port;
    ExpectOpenRefused(port, name,
                      "Port specification incorrect: \"" + name +
                          "\" is not a valid COM port identifier.\n" + kBadNameHelp);
  }
}

TEST(PortNameTest, RefusesANullNameAsNoDevice) {
  ComPort port;
  testing::internal::CaptureStdout();
  // A null name gets the plain open error without the help on COM names, and ComNumber must take
  // null as well.
  EXPECT_FALSE(port.Open(nullptr));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Error opening COM Port!\n");
  EXPECT_FALSE(port.IsOpen());
  EXPECT_FALSE(ComNumber(nullptr).has_value());
}

TEST(PortNameTest, PassesComNumbersAndEveryOtherName) {
  struct Case {
    const char* name;
    bool comStyle;
    unsigned long long number;
  };
  // A number too large for 64 bits saturates at ~0ULL instead of wrapping. The prefix is
  // case-sensitive, so "com3" passes as an ordinary name without a number.
  for (const Case& c : {Case{"COM3", true, 3}, Case{"COM12", true, 12}, Case{"COM007", true, 7},
                        Case{"COM99999999999999999999999", true, ~0ULL}, Case{"com3", false, 0},
                        Case{"/dev/ttyUSB0", false, 0}, Case{"CO", false, 0}}) {
    testing::internal::CaptureStdout();
    EXPECT_TRUE(CheckPortName(c.name)) << c.name;
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << c.name;
    EXPECT_EQ(ComNumber(c.name).has_value(), c.comStyle) << c.name;
    // An empty optional must not be dereferenced.
    if (c.comStyle) {
      EXPECT_EQ(*ComNumber(c.name), c.number) << c.name;
    }
  }
}

}  // namespace
