// What a front end needs to serve the sensor board: its reader and, when
// --ir-calibration gave one, the calibration that turns readings into ranges.
#pragma once

#include <optional>

#include "sensors/IrCalibration.h"
#include "sensors/SensorReader.h"

namespace Rovikd {

struct SensorFeed {
  SensorReader* reader = nullptr;  // null without --sensors
  std::optional<IrCalibration> calibration;
};

}  // namespace Rovikd
