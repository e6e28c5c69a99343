#include "driving/PoseFormat.h"

#include <cmath>
#include <cstdio>

namespace Rovikctl {

double Printable(double value) {
  // A value that prints as zero prints without a sign, never as "-0.0000".
  return std::fabs(value) < kShownResolution / 2 ? 0.0 : value;
}

std::string FormatPose(double x, double y, double theta) {
  char text[128];
  std::snprintf(text, sizeof text, "x=%.4f y=%.4f theta=%.4f", Printable(x), Printable(y),
                Printable(theta));
  return text;
}

}  // namespace Rovikctl
