// The Windows HID backend through the board search, on a system with no
// sensor board (under Wine there are no HID devices at all).
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "ProxSense/BoardSearch.h"
#include "ProxSense/HidEnumerator.h"
#include "ProxSense/SensorBoard.h"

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

// The stream's class from its DLL searches the same list and finds nothing,
// by Open or by itself, and says so as a value.
TEST(HidEnumeratorWindows, WithoutABoardTheStreamFindsNothing) {
  SensorBoard board;
  EXPECT_EQ(board.Open(), BoardStatus::NotFound);
  EXPECT_FALSE(board.IsOpen());
  std::array<std::uint8_t, 3> readings = {7, 8, 9};
  board.SetReopen(true);
  EXPECT_EQ(board.Read(readings, 100), BoardStatus::NotFound);
  EXPECT_EQ(readings, (std::array<std::uint8_t, 3>{7, 8, 9}));
}

}  // namespace
}  // namespace ProxSense
