// Whether a report descriptor makes the device number its reports.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "ReportDescriptor.h"

namespace ProxSense {
namespace {

// Feeds byte sequences to UsesNumberedReports and compares its answer with the expected one. Each
// case is one descriptor, and the parameterized test passes its bytes and length straight on, with
// no simulated board involved.
struct DescriptorCase {
  const char* name;
  std::vector<std::uint8_t> descriptor;
  bool numbered;
};

void PrintTo(const DescriptorCase& testCase, std::ostream* out) { *out << testCase.name; }

// What matters is whether 0x85 stands where an item starts. In ReportIdAfterFourByteItem, 0x27
// takes the four bytes after it, so 0x85 begins the next item and counts. In
// TruncatedBeforeTheReportId only three bytes follow 0x27, so 0x85 is part of its cut-off data.
const DescriptorCase kDescriptorCases[] = {
    {"Empty", {}, false},
    {"VendorInputWithReportId",
     {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x85, 0x01, 0x09, 0x01, 0x15,
      0x00, 0x26, 0xFF, 0x00, 0x75, 0x08, 0x95, 0x04, 0x81, 0x02, 0xC0},
     true},
    {"VendorInputWithoutReportId",
     {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x09, 0x01, 0x15, 0x00,
      0x26, 0xFF, 0x00, 0x75, 0x08, 0x95, 0x04, 0x81, 0x02, 0xC0},
     false},
    // 0x85 as the data of other items is no Report ID.
    {"ReportIdByteAsItemData", {0x26, 0x85, 0x00, 0x09, 0x85, 0x75, 0x08}, false},
    {"ReportIdByteInsideALongItem", {0xFE, 0x02, 0x10, 0x85, 0x01, 0x81, 0x02}, false},
    {"ReportIdAfterALongItem", {0xFE, 0x01, 0x10, 0x00, 0x85, 0x02}, true},
    {"ReportIdAfterFourByteItem", {0x27, 0xFF, 0xFF, 0x00, 0x00, 0x85, 0x03}, true},
    {"TruncatedBeforeTheReportId", {0x27, 0xFF, 0xFF, 0x85}, false},
    {"ReportIdWithoutItsData", {0x09, 0x01, 0x85}, false},
};

class ReportDescriptorTest : public testing::TestWithParam<DescriptorCase> {};

TEST_P(ReportDescriptorTest, FindsTheReportId) {
  const DescriptorCase& testCase = GetParam();
  // For the Empty case data() may be null with a size of 0, so the function must not read before
  // checking the length.
  EXPECT_EQ(UsesNumberedReports(testCase.descriptor.data(), testCase.descriptor.size()),
            testCase.numbered);
}

INSTANTIATE_TEST_SUITE_P(Cases, ReportDescriptorTest, testing::ValuesIn(kDescriptorCases),
                         [](const testing::TestParamInfo<DescriptorCase>& paramInfo) {
                           return std::string(paramInfo.param.name);
                         });

}  // namespace
}  // namespace ProxSense
