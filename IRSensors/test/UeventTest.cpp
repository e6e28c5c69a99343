// Reading KEY=VALUE lines and the HID_ID value out of uevent text.
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "Uevent.h"

namespace ProxSense {
namespace {

using namespace std::string_view_literals;

// Checks two parsers on fixed text, without any simulated board. FindUeventValue is given uevent
// text and a key and must return that key's value or nothing; ParseHidId is given a HID_ID value
// such as the one in this sample and must return both ids or refuse the whole. Each has its own
// table of cases and a parameterized test that runs through it.
constexpr std::string_view kDeviceUevent =
    "DRIVER=hid-generic\nHID_ID=0003:0000DEEE:00000302\nHID_NAME=Sensor board\n"
    "HID_PHYS=usb-0000:00:14.0-2/input0\n";

// An absent key is std::nullopt, while a key with nothing after its equals sign has an empty
// value; the two compare as different.
struct ValueCase {
  const char* name;
  std::string_view text;
  std::string_view key;
  std::optional<std::string_view> value;
};

void PrintTo(const ValueCase& testCase, std::ostream* out) { *out << testCase.name; }

// A key counts only at the start of a line and directly before an equals sign, and the value runs
// to the line's end, further equals signs included. So "NAME=HID_ID=2" has no HID_ID, while
// "HID_PHYS=usb=0:1" gives "usb=0:1". The first of two equal keys wins. AfterANulByte needs the sv
// suffix: built from a plain literal, the view would stop at the NUL and hold only "A=".
const ValueCase kValueCases[] = {
    {"MiddleLine", kDeviceUevent, "HID_ID", "0003:0000DEEE:00000302"},
    {"FirstLine", kDeviceUevent, "DRIVER", "hid-generic"},
    {"ValueWithSpaces", kDeviceUevent, "HID_NAME", "Sensor board"},
    {"ValueWithEqualsAndColons", "A=1\nHID_PHYS=usb=0:1\n", "HID_PHYS", "usb=0:1"},
    {"LastLineWithoutNewline", "MAJOR=241\nDEVNAME=hidraw3", "DEVNAME", "hidraw3"},
    {"EmptyValue", "DEVNAME=\nMINOR=0\n", "DEVNAME", ""},
    {"FirstOfTwo", "DEVNAME=hidraw1\nDEVNAME=hidraw2\n", "DEVNAME", "hidraw1"},
    {"LongerKeyIsAnotherKey", "HID_ID_EXTRA=1\nHID_ID=2\n", "HID_ID", "2"},
    {"KeyInsideALine", "XHID_ID=1\nNAME=HID_ID=2\n", "HID_ID", std::nullopt},
    {"KeyWithoutEquals", "HID_ID\nHID_ID 0003\n", "HID_ID", std::nullopt},
    {"Absent", kDeviceUevent, "DEVNAME", std::nullopt},
    {"EmptyText", "", "DEVNAME", std::nullopt},
    {"AfterAnEmptyLine", "\n\nDEVNAME=hidraw0\n", "DEVNAME", "hidraw0"},
    {"AfterANulByte", "A=\0\nDEVNAME=hidraw0\n"sv, "DEVNAME", "hidraw0"},
};

class UeventValueTest : public testing::TestWithParam<ValueCase> {};

TEST_P(UeventValueTest, FindsTheKeysLine) {
  const ValueCase& testCase = GetParam();
  EXPECT_EQ(FindUeventValue(testCase.text, testCase.key), testCase.value);
}

INSTANTIATE_TEST_SUITE_P(Cases, UeventValueTest, testing::ValuesIn(kValueCases),
                         [](const testing::TestParamInfo<ValueCase>& paramInfo) {
                           return std::string(paramInfo.param.name);
                         });

// The ids are compared only when valid is true; the zeros in the refused cases are fillers.
struct HidIdCase {
  const char* name;
  std::string_view hidId;
  bool valid;
  std::uint16_t vendorId;
  std::uint16_t productId;
};

void PrintTo(const HidIdCase& testCase, std::ostream* out) { *out << testCase.name; }

// Refusals cover what a lenient number parser would let through. 00000DEEE is within 16 bits but
// has nine digits, and a sign, a 0x prefix or a trailing space is refused even though strtoul
// would take or ignore it. 00010000 has eight digits yet exceeds 0xFFFF, so it must be refused
// rather than cut to 0.
const HidIdCase kHidIdCases[] = {
    {"KernelFormat", "0003:0000DEEE:00000302", true, 0xDEEE, 0x0302},
    {"LowerCase", "0003:0000deee:00000302", true, 0xDEEE, 0x0302},
    {"ShortFields", "3:DEEE:302", true, 0xDEEE, 0x0302},
    {"Largest", "0003:0000FFFF:0000FFFF", true, 0xFFFF, 0xFFFF},
    {"VendorAbove16Bits", "0003:00010000:00000302", false, 0, 0},
    {"ProductAbove16Bits", "0003:0000DEEE:00010302", false, 0, 0},
    {"NineDigits", "0003:00000DEEE:00000302", false, 0, 0},
    {"EmptyVendor", "0003::00000302", false, 0, 0},
    {"EmptyProduct", "0003:0000DEEE:", false, 0, 0},
    {"OneColon", "0003:0000DEEE", false, 0, 0},
    {"NoColon", "00030000DEEE00000302", false, 0, 0},
    {"NotHex", "0003:0000DEEG:00000302", false, 0, 0},
    {"FourthField", "0003:0000DEEE:00000302:1", false, 0, 0},
    {"HexPrefix", "0003:0xDEEE:00000302", false, 0, 0},
    {"Sign", "0003:+000DEEE:00000302", false, 0, 0},
    {"TrailingSpace", "0003:0000DEEE:00000302 ", false, 0, 0},
    {"Empty", "", false, 0, 0},
};

class HidIdTest : public testing::TestWithParam<HidIdCase> {};

TEST_P(HidIdTest, ReadsVendorAndProduct) {
  const HidIdCase& testCase = GetParam();
  const std::optional<HidAttributes> attributes = ParseHidId(testCase.hidId);
  // Fatal, so the ids are compared only once presence matches; the condition below then skips the
  // refused cases, which have no value to look into.
  ASSERT_EQ(attributes.has_value(), testCase.valid);
  if (attributes) {
    EXPECT_EQ(attributes->vendorId, testCase.vendorId);
    EXPECT_EQ(attributes->productId, testCase.productId);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, HidIdTest, testing::ValuesIn(kHidIdCases),
                         [](const testing::TestParamInfo<HidIdCase>& paramInfo) {
                           return std::string(paramInfo.param.name);
                         });

}  // namespace
}  // namespace ProxSense
