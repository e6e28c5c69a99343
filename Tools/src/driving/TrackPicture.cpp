/*
 * Draws two tracks as one SVG text, the odometer's over the true path, with a grid, axes and a
 * legend. The ground to show is fixed first, from the finite points and the origin, and a single
 * scale for both directions follows from it. Grid, labels and legend are placed in pixels through
 * that scale, while the tracks stay in metres inside a group whose transform does the conversion.
 * Later elements cover earlier ones, so the order in which the text is appended is also the
 * drawing order.
 */
#include "driving/TrackPicture.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

namespace Rovikctl {

namespace {

constexpr double kGridStep = 0.5;         // metres between grid lines
constexpr double kMargin = 0.25;          // metres of clear ground around the tracks
// The cap holds for courses up to 4 m on the longer side, where 200 pixels per metre just fills
// the 800 of kLargestPlotSide.
constexpr double kPixelsPerMetre = 200;   // at most; large courses are drawn smaller
constexpr double kLargestPlotSide = 800;  // pixels
constexpr double kLeft = 70;              // pixels left of the plot, for the y labels
constexpr double kTop = 50;               // pixels above the plot, for the title
constexpr double kBottom = 60;            // pixels below the plot, for the x labels
constexpr double kRight = 230;            // pixels right of the plot, for the legend
// Wider than kTrackWidth on purpose: the true path still shows on both sides of an odometer track
// lying exactly on it.
constexpr double kTruePathWidth = 0.03;   // metres
constexpr double kTrackWidth = 0.008;     // metres
constexpr double kStartRadius = 0.03;     // metres
constexpr char kTrueColour[] = "#8ec5e8";
constexpr char kTrackColour[] = "#c0392b";

// The zeros are more than defaults: they put the origin inside the bounds before any point is
// looked at.
struct Bounds {
  double minX = 0;
  double maxX = 0;
  double minY = 0;
  double maxY = 0;
};

// Writes a number as briefly as five decimals allow: 0.50000 becomes "0.5", 70.00000 becomes "70".
// In metres the last decimal is a hundredth of a millimetre, so the tracks lose nothing visible.
std::string Number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.5f", value);
  std::string result = text;
  // Trailing zeros only make the file larger.
  result.erase(result.find_last_not_of('0') + 1);
  // The format always writes a decimal point, so the trimming above stops there at the latest and
  // cannot eat the zeros of 200. The point left in "200." goes here.
  if (result.back() == '.') result.pop_back();
  // A tiny negative value comes out as "-0.00000" and is trimmed to "-0".
  return result == "-0" ? "0" : result;
}

// Points that are not finite are skipped, as SVG has no way to write them, and their neighbours
// are joined directly. (0, 0), (NaN, 1), (1, 0.5) gives "M 0 0 L 1 0.5". With no usable point the
// data is empty and nothing is drawn.
std::string PathData(const std::vector<TrackPoint>& points) {
  std::string data;
  for (const TrackPoint& point : points) {
    if (!std::isfinite(point.x) || !std::isfinite(point.y)) continue;
    // Tests the text, not the index, so the path begins with a move even when the first points
    // were skipped.
    data += data.empty() ? "M " : " L ";
    data += Number(point.x) + " " + Number(point.y);
  }
  return data;
}

// Both tracks and the origin, with a margin, out to whole grid steps.
Bounds GridBounds(const std::vector<TrackPoint>& a, const std::vector<TrackPoint>& b) {
  Bounds bounds;
  for (const auto* points : {&a, &b}) {
    for (const TrackPoint& point : *points) {
      // Skips the same points as PathData; an infinite coordinate would otherwise make the
      // picture's size infinite.
      if (!std::isfinite(point.x) || !std::isfinite(point.y)) continue;
      bounds.minX = std::min(bounds.minX, point.x);
      bounds.maxX = std::max(bounds.maxX, point.x);
      bounds.minY = std::min(bounds.minY, point.y);
      bounds.maxY = std::max(bounds.maxY, point.y);
    }
  }
  // Rounded outwards, so the margin is at least kMargin. A lowest x of 0 gives -0.25, which goes
  // down to -0.5; a highest x of 1.3 gives 1.55, which goes up to 2.
  bounds.minX = std::floor((bounds.minX - kMargin) / kGridStep) * kGridStep;
  bounds.minY = std::floor((bounds.minY - kMargin) / kGridStep) * kGridStep;
  bounds.maxX = std::ceil((bounds.maxX + kMargin) / kGridStep) * kGridStep;
  bounds.maxY = std::ceil((bounds.maxY + kMargin) / kGridStep) * kGridStep;
  return bounds;
}

}  // namespace

std::string DrawTrackPicture(const std::vector<TrackPoint>& truePath,
                             const std::vector<TrackPoint>& odometerTrack) {
  const Bounds ground = GridBounds(truePath, odometerTrack);
  const double widthMetres = ground.maxX - ground.minX;
  const double heightMetres = ground.maxY - ground.minY;
  // Each side is at least 1 m, because the origin and its margin reach a grid step each way, so
  // the division is never by zero. A course 2.5 m long gets the full 200 pixels per metre, one of
  // 8 m gets 100.
  const double scale =
      std::min(kPixelsPerMetre, kLargestPlotSide / std::max(widthMetres, heightMetres));
  const double plotWidth = widthMetres * scale;
  const double plotHeight = heightMetres * scale;
  const double width = kLeft + plotWidth + kRight;
  const double height = kTop + plotHeight + kBottom;
  // Where a point on the ground lands in the picture; y grows downwards there.
  const auto px = [&](double x) { return kLeft + (x - ground.minX) * scale; };
  // Measured down from the top edge: ground.maxY lands at kTop, ground.minY at the bottom of the
  // plot.
  const auto py = [&](double y) { return kTop + (ground.maxY - y) * scale; };

  std::string svg = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  svg += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + Number(width) + "\" height=\"" +
         Number(height) + "\" viewBox=\"0 0 " + Number(width) + " " + Number(height) +
         "\" font-family=\"sans-serif\" font-size=\"13\">\n";
  svg += "<title>rovikctl demo: the odometer's track over the true path</title>\n";
  svg += "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
  svg += "<text x=\"" + Number(kLeft) + "\" y=\"30\" font-size=\"16\">" +
         "The odometer's track over the simulated robot's true path</text>\n";

  svg += "<g id=\"grid\" stroke=\"#e0e0e0\" stroke-width=\"1\">\n";
  // The sides are whole grid steps, but the division may come out a hair below a whole number;
  // truncating would then lose the last line.
  const long columns = std::lround(widthMetres / kGridStep);
  const long rows = std::lround(heightMetres / kGridStep);
  // Includes the upper end, as n steps need n + 1 lines. Positions come from the index, so
  // rounding errors do not add up.
  for (long i = 0; i <= columns; ++i) {
    const std::string x = Number(px(ground.minX + static_cast<double>(i) * kGridStep));
    svg += "<line x1=\"" + x + "\" y1=\"" + Number(kTop) + "\" x2=\"" + x + "\" y2=\"" +
           Number(kTop + plotHeight) + "\"/>\n";
  }
  for (long i = 0; i <= rows; ++i) {
    const std::string y = Number(py(ground.minY + static_cast<double>(i) * kGridStep));
    svg += "<line x1=\"" + Number(kLeft) + "\" y1=\"" + y + "\" x2=\"" + Number(kLeft + plotWidth) +
           "\" y2=\"" + y + "\"/>\n";
  }
  svg += "</g>\n";

  svg += "<g id=\"axes\">\n";
  svg += "<g stroke=\"#555\" stroke-width=\"1.5\">\n";
  // The axes run through the ground's origin, which GridBounds keeps inside the plot, so they
  // never fall outside the frame.
  svg += "<line x1=\"" + Number(kLeft) + "\" y1=\"" + Number(py(0)) + "\" x2=\"" +
         Number(kLeft + plotWidth) + "\" y2=\"" + Number(py(0)) + "\"/>\n";
  svg += "<line x1=\"" + Number(px(0)) + "\" y1=\"" + Number(kTop) + "\" x2=\"" + Number(px(0)) +
         "\" y2=\"" + Number(kTop + plotHeight) + "\"/>\n";
  // Without fill="none" SVG would fill the frame in black and hide the grid already drawn.
  svg += "<rect x=\"" + Number(kLeft) + "\" y=\"" + Number(kTop) + "\" width=\"" +
         Number(plotWidth) + "\" height=\"" + Number(plotHeight) + "\" fill=\"none\"/>\n";
  svg += "</g>\n";
  // The labels stand outside the group above, since its stroke would outline every digit.
  for (long i = 0; i <= columns; ++i) {
    const double x = ground.minX + static_cast<double>(i) * kGridStep;
    svg += "<text x=\"" + Number(px(x)) + "\" y=\"" + Number(kTop + plotHeight + 18) +
           "\" text-anchor=\"middle\">" + Number(x) + "</text>\n";
  }
  for (long i = 0; i <= rows; ++i) {
    const double y = ground.minY + static_cast<double>(i) * kGridStep;
    // SVG places text by its baseline; 4 pixels down brings the middle of the digits about level
    // with the grid line.
    svg += "<text x=\"" + Number(kLeft - 8) + "\" y=\"" + Number(py(y) + 4) +
           "\" text-anchor=\"end\">" + Number(y) + "</text>\n";
  }
  svg += "<text x=\"" + Number(kLeft + plotWidth / 2) + "\" y=\"" + Number(kTop + plotHeight + 42) +
         "\" text-anchor=\"middle\">x (m)</text>\n";
  // The rotation centre is the text's own anchor point, so the label turns in place and stays
  // centred on the plot's height.
  svg += "<text x=\"20\" y=\"" + Number(kTop + plotHeight / 2) +
         "\" text-anchor=\"middle\" transform=\"rotate(-90 20 " + Number(kTop + plotHeight / 2) +
         ")\">y (m)</text>\n";
  svg += "</g>\n";

  // The tracks in ground coordinates: metres, y up.
  svg += "<g transform=\"translate(" + Number(px(0)) + " " + Number(py(0)) + ") scale(" +
         Number(scale) + " " + Number(-scale) +
         ")\" fill=\"none\" stroke-linecap=\"round\" stroke-linejoin=\"round\">\n";
  // Drawn before the odometer's track, which must lie on top. Stroke widths inside this group are
  // in metres: 0.03 is 6 pixels at the full scale.
  svg += "<path id=\"true-path\" stroke=\"" + std::string(kTrueColour) + "\" stroke-width=\"" +
         Number(kTruePathWidth) + "\" d=\"" + PathData(truePath) + "\"/>\n";
  svg += "<path id=\"odometer-track\" stroke=\"" + std::string(kTrackColour) +
         "\" stroke-width=\"" + Number(kTrackWidth) + "\" d=\"" + PathData(odometerTrack) +
         "\"/>\n";
  // Both paths are measured from the origin of this group, so the start mark needs no conversion.
  svg += "<circle id=\"start\" cx=\"0\" cy=\"0\" r=\"" + Number(kStartRadius) +
         "\" fill=\"#333\" stroke=\"none\"/>\n";
  svg += "</g>\n";

  const double legendX = kLeft + plotWidth + 20;
  // The legend lies outside the scaled group, so widths in metres are multiplied by the scale
  // here. The least width of 1.5 pixels keeps thin samples visible: at 100 pixels per metre the
  // odometer's track would be only 0.8.
  const auto legendLine = [&](double y, const char* colour, double widthMetresOfLine,
                              const char* label) {
    return "<line x1=\"" + Number(legendX) + "\" y1=\"" + Number(y) + "\" x2=\"" +
           Number(legendX + 30) + "\" y2=\"" + Number(y) + "\" stroke=\"" + colour +
           "\" stroke-width=\"" + Number(std::max(1.5, widthMetresOfLine * scale)) +
           "\" stroke-linecap=\"round\"/>\n<text x=\"" + Number(legendX + 40) + "\" y=\"" +
           Number(y + 4) + "\">" + label + "</text>\n";
  };
  svg += "<g id=\"legend\">\n";
  svg += legendLine(kTop + 10, kTrueColour, kTruePathWidth, "true path (simulator)");
  svg += legendLine(kTop + 35, kTrackColour, kTrackWidth, "odometer track");
  // Uses the same radius and scale as the mark in the plot, so both circles come out the same
  // size.
  svg += "<circle cx=\"" + Number(legendX + 15) + "\" cy=\"" + Number(kTop + 60) + "\" r=\"" +
         Number(kStartRadius * scale) + "\" fill=\"#333\"/>\n<text x=\"" + Number(legendX + 40) +
         "\" y=\"" + Number(kTop + 64) + "\">start</text>\n";
  svg += "<text x=\"" + Number(legendX) + "\" y=\"" + Number(kTop + 95) +
         "\">grid: " + Number(kGridStep) + " m</text>\n";
  svg += "</g>\n</svg>\n";
  return svg;
}

}  // namespace Rovikctl
