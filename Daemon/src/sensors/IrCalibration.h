// The infrared sensors' calibration file of --ir-calibration: where each
// sensor sits on the robot and how its reading turns into metres. One fact a
// line, '#' to the end of a line a comment:
//   sensor N  X Y YAW  FOV  MIN MAX     metres, metres, radians on the base
//                                       frame; field of view (rad); range (m)
//   table N  READING METRES ...         at least two points, readings rising;
//                                       linear between them, clamped to MIN..MAX
// N is 0, 1 or 2. Every sensor named needs its table and every table its sensor.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace Rovikd {

constexpr std::size_t kIrSensorCount = 3;

struct IrSensor {
  double x = 0.0, y = 0.0, yaw = 0.0;            // metres, metres, radians on the base frame
  double fieldOfView = 0.0;                      // radians
  double minRange = 0.0, maxRange = 0.0;         // metres
  std::vector<std::pair<double, double>> table;  // (reading, metres), readings rising
};

struct IrCalibration {
  std::array<std::optional<IrSensor>, kIrSensorCount> sensors;
};

// A file that cannot be used: the text names the line and what is wrong.
class CalibrationError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The file's text; throws CalibrationError ("line 3: ...").
IrCalibration ParseIrCalibration(std::string_view text);
// The file at `path`; throws CalibrationError ("PATH: line 3: ...", or why it cannot be read).
IrCalibration ReadIrCalibration(const std::string& path);

// The distance in metres `sensor`'s table gives for `reading`, clamped to its range.
double RangeOf(const IrSensor& sensor, std::uint8_t reading);

}  // namespace Rovikd
