// The infrared calibration file: what it accepts, the line it blames, the
// ranges its tables give; and rovikd refusing a bad one before it starts.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "TestSupport/ChildProcess.h"
#include "TestSupport/TemporaryDirectory.h"
#include "sensors/IrCalibration.h"

namespace Rovikd {
namespace {

// Holds a full comment line, a blank line and a comment after data, so parsing it covers all three
// along with one sensor line and its table line.
constexpr char kExample[] =
    "# sensor N  x y yaw  fov  min max\n"
    "sensor 0  0.10 0.05 0.50  0.30  0.04 0.30\n"
    "\n"
    "table 0  20 0.30  60 0.15  200 0.05   # falling distance as the reading rises\n";

TEST(IrCalibration, ReadsTheDocumentedExample) {
  const IrCalibration calibration = ParseIrCalibration(kExample);
  // ASSERT, not EXPECT: the optional is dereferenced below, which is undefined when it is empty.
  ASSERT_TRUE(calibration.sensors[0].has_value());
  EXPECT_FALSE(calibration.sensors[1].has_value());
  EXPECT_FALSE(calibration.sensors[2].has_value());
  const IrSensor& sensor = *calibration.sensors[0];
  EXPECT_DOUBLE_EQ(sensor.x, 0.10);
  EXPECT_DOUBLE_EQ(sensor.y, 0.05);
  EXPECT_DOUBLE_EQ(sensor.yaw, 0.50);
  EXPECT_DOUBLE_EQ(sensor.fieldOfView, 0.30);
  EXPECT_DOUBLE_EQ(sensor.minRange, 0.04);
  EXPECT_DOUBLE_EQ(sensor.maxRange, 0.30);
  // The six numbers after the table's sensor number are three pairs of reading and metres.
  ASSERT_EQ(sensor.table.size(), 3u);
}

TEST(IrCalibration, RangesAreLinearBetweenPointsAndClamped) {
  // Copied out of the calibration, which is a temporary and is gone at the end of this statement.
  const IrSensor sensor = *ParseIrCalibration(kExample).sensors[0];
  struct Case {
    std::uint8_t reading;
    double metres;
  };
  // Before the first point and after the last, the ends; between, the line;
  // a table end beyond the sensor's range, the range.
  const Case cases[] = {{0, 0.30},   {20, 0.30},  {40, 0.225}, {60, 0.15},
                        {130, 0.10}, {200, 0.05}, {255, 0.05}};
  // Reading 40 lies halfway from 20 to 60, so its range is halfway from 0.30 to 0.15, which is
  // 0.225. Likewise 130 is halfway from 60 to 200 and gives 0.10. The cast to int prints the
  // reading as a number instead of a character.
  for (const Case& c : cases) {
    EXPECT_NEAR(RangeOf(sensor, c.reading), c.metres, 1e-12) << int(c.reading);
  }
  // The table runs from 0.50 m to 0.01 m, but the sensor covers only 0.10 to 0.20, so the two ends
  // come out as 0.20 and 0.10.
  const IrSensor clamped =
      *ParseIrCalibration("sensor 1 0 0 0 0.3 0.10 0.20\ntable 1 0 0.50 255 0.01\n").sensors[1];
  EXPECT_DOUBLE_EQ(RangeOf(clamped, 0), 0.20);
  EXPECT_DOUBLE_EQ(RangeOf(clamped, 255), 0.10);
}

TEST(IrCalibration, ABadFileNamesTheLine) {
  struct Case {
    const char* text;
    const char* error;
  };
  const Case cases[] = {
      {"sensor 0 0.1 0.05 0.5 0.3 0.04\ntable 0 20 0.3 60 0.15\n",
       "line 1: sensor N wants six numbers: X Y YAW FOV MIN MAX"},
      {"sensor 3 0 0 0 0.3 0.04 0.3\n", "line 1: the sensor number is 0, 1 or 2, not '3'"},
      {"\n# nothing\nsensr 0 1\n", "line 3: 'sensr' is neither 'sensor' nor 'table'"},
      {"sensor 0 0 0 zero 0.3 0.04 0.3\n", "line 1: 'zero' is not a number"},
      {"sensor 0 0 0 0 0.3 0.30 0.04\ntable 0 20 0.3 60 0.1\n",
       "line 1: the field of view must be above 0 and 0 <= MIN < MAX (metres)"},
      {"sensor 0 0 0 0 0.3 0.04 0.3\ntable 0 20 0.3\n",
       "line 2: table N wants pairs READING METRES, at least two of them"},
      {"sensor 0 0 0 0 0.3 0.04 0.3\ntable 0 60 0.3 20 0.1\n",
       "line 2: the readings must rise, from 0 to 255"},
      {"sensor 0 0 0 0 0.3 0.04 0.3\n\ntable 1 20 0.3 60 0.1\n",
       "line 1: sensor 0 has no table line"},
      {"table 2 20 0.3 60 0.1\n", "line 1: table 2 has no sensor line"},
      {"sensor 0 0 0 0 0.3 0.04 0.3\ntable 0 20 0.3 60 0.1\nsensor 0 0 0 0 0.3 0.04 0.3\n",
       "line 3: sensor 0 is placed already, on line 1"},
  };
  for (const Case& c : cases) {
    try {
      ParseIrCalibration(c.text);
      ADD_FAILURE() << "accepted: " << c.text;
    } catch (const CalibrationError& error) {
      EXPECT_EQ(std::string(error.what()), c.error) << c.text;
    }
  }
}

// Before the robot, simulated or not, is brought up: the file, the line, exit 2.
TEST(IrCalibration, RovikdRefusesABadFileAtStart) {
  const TestSupport::TemporaryDirectory directory("ir-calibration");
  const std::string path = (directory.Path() / "ir.cal").string();
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before the child process reads it.
  std::ofstream(path) << "sensor 0 0.1 0.05 0.5 0.3 0.04 0.3\ntable 0 20 0.3 sixty 0.15\n";
  TestSupport::ChildOptions options;
  // The path has to stay last: the second run replaces argv.back(). --web is there because a front
  // end is required.
  options.argv = {ROVIKD, "--web", "0", "--sensors", "--ir-calibration", path};
  const TestSupport::ChildRun run = TestSupport::RunChild(options, std::chrono::seconds(60));
  EXPECT_EQ(run.exitStatus, 2) << run;
  // Equality, not a search: this one line must be all that the process writes to its error output.
  EXPECT_EQ(run.errors, "rovikd: --ir-calibration " + path + ": line 2: 'sixty' is not a number\n")
      << run;
  options.argv.back() = (directory.Path() / "missing.cal").string();
  const TestSupport::ChildRun missing = TestSupport::RunChild(options, std::chrono::seconds(60));
  EXPECT_EQ(missing.exitStatus, 2) << missing;
  EXPECT_NE(missing.errors.find("missing.cal: cannot be read"), std::string::npos) << missing;
}

}  // namespace
}  // namespace Rovikd
