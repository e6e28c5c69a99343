// The Windows HID backend through the board search, on a system with no
// sensor board (under Wine there are no HID devices at all).
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "ProxSense/BoardSearch.h"
#include "ProxSense/HidEnumerator.h"

namespace ProxSense {
namespace {

class RecordingPrinter : public MessagePrinter {
 public:
  void Print(const char* message) override { printed += message; }
  std::string printed;
};

TEST(HidEnumeratorWindows, WithoutABoardTheReadingsStayAsCreatedAndNothingIsPrinted) {
  const std::unique_ptr<HidEnumerator> hid = CreatePlatformHidEnumerator();
  ASSERT_NE(hid, nullptr);
  // As the plug-in's output array is created: zeros.
  double values[3] = {0.0, 0.0, 0.0};
  RecordingPrinter printer;
  testing::internal::CaptureStdout();
  const SearchOutcome outcome = ReadSensors(values, *hid, printer);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  // Nothing printed also means the list of HID interfaces was there to search.
  EXPECT_EQ(printer.printed, "");
  EXPECT_EQ(outcome, SearchOutcome::kBoardNotFound);
  EXPECT_EQ(values[0], 0.0);
  EXPECT_EQ(values[1], 0.0);
  EXPECT_EQ(values[2], 0.0);
}

}  // namespace
}  // namespace ProxSense
