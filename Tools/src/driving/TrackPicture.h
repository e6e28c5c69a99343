// An SVG picture of the odometer's track drawn over the true path.
#pragma once

#include <string>
#include <vector>

namespace Rovikctl {

struct TrackPoint {
  double x;  // metres
  double y;  // metres
};

// A grid in metres with labelled axes, the true path as a broad pale line and
// the odometer's track as a thin dark one on top, the start marked, and a
// legend. The two paths have the ids "true-path" and "odometer-track" and
// their coordinates are in metres (y up); points that are not finite are left out.
std::string DrawTrackPicture(const std::vector<TrackPoint>& truePath,
                             const std::vector<TrackPoint>& odometerTrack);

}  // namespace Rovikctl
