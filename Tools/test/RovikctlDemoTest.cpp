// The demo as a newcomer runs it: on the built-in simulated robot, writing its
// picture into the current directory.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "TestSupport/TemporaryDirectory.h"
#include "ToolProcess.h"

namespace RovikctlTest {
namespace {

namespace fs = std::filesystem;
using TestSupport::TemporaryDirectory;

constexpr double kPoseTolerance = 0.05;     // metres between the odometer and the truth
constexpr double kHeadingTolerance = 0.05;  // radians
// A value kept to five decimals is off by at most 0.000005, so 1e-4 forgives that twenty times
// over.
constexpr double kPictureRounding = 1e-4;   // metres: the picture keeps five decimals
constexpr double kPi = 3.14159265358979323846;

// NaN until FindPose fills it in. A NaN fails EXPECT_LT and EXPECT_NEAR alike, so a pose that was
// not read cannot pass a comparison.
struct Pose {
  double x = NAN;
  double y = NAN;
  double theta = NAN;
};

struct Point {
  double x;
  double y;
};

// The pose on the line that starts with `label`.
bool FindPose(const std::string& output, const std::string& label, Pose& pose) {
  // The label goes into the pattern as it is, so regex characters in it would act as such. One or
  // more spaces may follow it, which leaves the tool free to align its columns. On a miss, pose
  // stays as it was.
  const std::regex line(label + " +x=(\\S+) y=(\\S+) theta=(\\S+)\n");
  std::smatch match;
  if (!std::regex_search(output, match, line)) return false;
  // stod throws when a captured word does not begin with a number, so a garbled pose fails the
  // test by an exception and not by a false return.
  pose = {std::stod(match[1]), std::stod(match[2]), std::stod(match[3])};
  return true;
}

std::string ReadFile(const fs::path& path) {
  // A file that cannot be opened gives an empty string, not an error, so the caller has to check
  // for that.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The points of the path element with this id: "M x y L x y ...".
std::vector<Point> PathPoints(const std::string& svg, const std::string& id, std::string& error) {
  std::smatch match;
  // [^>]* keeps the match inside one tag. The space before d matters: without it the pattern could
  // match the end of a longer attribute name, as in id="...".
  if (!std::regex_search(svg, match, std::regex("<path id=\"" + id + "\"[^>]* d=\"([^\"]*)\""))) {
    // error is written only on failure, so the caller passes an empty string and looks at it
    // afterwards. An empty d attribute gives no points and no error.
    error = "no path with id " + id;
    return {};
  }
  std::istringstream data(match[1].str());
  std::vector<Point> points;
  for (std::string command; data >> command;) {
    // The first command has to be M and each later one L: "M 0 0 L 1 1" gives two points, while a
    // second M, which would mean a gap in the line, is refused.
    if (command != (points.empty() ? "M" : "L")) {
      error = "unexpected '" + command + "' in " + id;
      return {};
    }
    std::string x;
    std::string y;
    data >> x >> y;
    char* end = nullptr;
    const double px = std::strtod(x.c_str(), &end);
    // strtod stops at the first character it cannot use, so end is at the terminator only when the
    // whole word was a number; "1.5m" stops at the m. An empty word ends there too, hence the
    // separate test for it.
    const bool xWhole = !x.empty() && *end == '\0';
    const double py = std::strtod(y.c_str(), &end);
    // end belongs to y by now, which is why the result for x was kept in xWhole. strtod also
    // accepts "nan" and "inf"; isfinite turns those away.
    if (!xWhole || y.empty() || *end != '\0' || !std::isfinite(px) || !std::isfinite(py)) {
      error = "not a finite point: '" + x + " " + y + "' in " + id;
      return {};
    }
    points.push_back({px, py});
  }
  return points;
}

class RovikctlDemo : public ::testing::Test {
 protected:
  TemporaryDirectory temporary{"rovikctl-demo"};
  // Members are initialised in the order of their declaration, so temporary has to stay above the
  // reference taken from it.
  const fs::path& directory = temporary.Path();
};

TEST_F(RovikctlDemo, DrawsTheOdometersTrackOverTheTruePath) {
  // At factor 4 the course of about 23 s takes about 6 s. Without --svg the picture is expected
  // under its default name in the test's own directory.
  const ToolRun run = RunTool({"demo", "--speed", "4"}, directory.string());
  ASSERT_EQ(run.exitStatus, 0) << run;
  EXPECT_NE(run.errors.find("simulated robot control module"), std::string::npos) << run;
  for (int leg = 1; leg <= 8; ++leg) {
    EXPECT_NE(run.output.find("leg " + std::to_string(leg) + "/8: "), std::string::npos) << run;
  }

  Pose odometer;
  Pose truth;
  ASSERT_TRUE(FindPose(run.output, "odometer pose:", odometer)) << run;
  ASSERT_TRUE(FindPose(run.output, "true pose:", truth)) << run;
  EXPECT_LT(std::hypot(odometer.x - truth.x, odometer.y - truth.y), kPoseTolerance) << run;
  // Headings wrap around, so the plain difference will not do: 3.13 and -3.13 differ by 6.26, but
  // remainder takes off a full turn and leaves about -0.023, which is within the tolerance.
  EXPECT_LT(std::fabs(std::remainder(odometer.theta - truth.theta, 2 * kPi)), kHeadingTolerance)
      << run;
  // The course ends a half circle to the left of the start, facing +y; the
  // switches between legs come late by a little on a loaded machine.
  EXPECT_NEAR(truth.x, -1.0, 0.3) << run;
  EXPECT_NEAR(truth.y, 0.0, 0.3) << run;

  const fs::path picture = directory / "rovikctl-demo.svg";
  EXPECT_NE(run.output.find("picture: " + picture.string() + "\n"), std::string::npos) << run;
  const std::string svg = ReadFile(picture);
  // This has to end the test: on an empty string the substr below would start far past the end and
  // throw.
  ASSERT_FALSE(svg.empty()) << "no picture at " << picture;
  // rfind with position 0 can match only at the very start, so this is a test for the prefix.
  EXPECT_EQ(svg.rfind("<?xml", 0), 0u);
  EXPECT_TRUE(std::regex_search(svg, std::regex("<svg xmlns=\"http://www.w3.org/2000/svg\"")));
  // The last character that is no newline should be the '>' of "</svg>", and five back from it is
  // the '<'. The rest of the text is compared too, so exactly one newline may follow.
  EXPECT_EQ(svg.substr(svg.find_last_not_of('\n') - 5), "</svg>\n");
  EXPECT_NE(svg.find("true path"), std::string::npos) << "no legend";
  EXPECT_NE(svg.find("x (m)"), std::string::npos) << "no axis title";

  std::string error;
  const std::vector<Point> truePath = PathPoints(svg, "true-path", error);
  ASSERT_EQ(error, "");
  // One string serves both calls, because the assertion above lets the test go on only while it is
  // empty.
  const std::vector<Point> track = PathPoints(svg, "odometer-track", error);
  ASSERT_EQ(error, "");
  // Sampled every 25 ms over about 6 s.
  EXPECT_GT(truePath.size(), 100u);
  // Some 6 s at 25 ms make about 240 samples, so 100 leaves plenty of room for a slow machine.
  EXPECT_GT(track.size(), 100u);
  // The last point of each line has to be the pose printed at the end, which ties the picture to
  // the text output.
  EXPECT_NEAR(truePath.back().x, truth.x, kPictureRounding);
  EXPECT_NEAR(truePath.back().y, truth.y, kPictureRounding);
  EXPECT_NEAR(track.back().x, odometer.x, kPictureRounding);
  EXPECT_NEAR(track.back().y, odometer.y, kPictureRounding);
  // The square's far corner is on the true path.
  double closest = INFINITY;
  // Only the nearest sample counts: one at (0.9, 0.9) is about 0.14 away and would do.
  for (const Point& point : truePath) {
    closest = std::fmin(closest, std::hypot(point.x - 1.0, point.y - 1.0));
  }
  EXPECT_LT(closest, 0.2) << "the true path misses the square's corner at (1, 1)";
}

TEST_F(RovikctlDemo, UnwritablePictureFailsBeforeDriving) {
  // Nothing creates the directory "missing", so opening a file in it fails with the system's "No
  // such file or directory".
  const ToolRun run = RunTool({"demo", "--svg", (directory / "missing" / "demo.svg").string()});
  EXPECT_EQ(run.exitStatus, 1) << run;
  EXPECT_NE(run.errors.find("cannot write the picture to"), std::string::npos) << run;
  EXPECT_NE(run.errors.find("demo.svg: No such file or directory"), std::string::npos) << run;
  EXPECT_EQ(run.output.find("leg 1/8"), std::string::npos) << run;
}

TEST_F(RovikctlDemo, RefusesWhatItCannotShow) {
  struct Case {
    std::vector<std::string> arguments;
    const char* message;
  };
  // The course takes about 23 s at factor 1: a demo of 1 s to 10 minutes.
  const Case cases[] = {
      {{"demo", "--speed", "0.01"}, "demo: --speed: '0.01' is not between 0.0375 and 4"},
      {{"demo", "--speed", "1e-300"}, "demo: --speed: '1e-300' is not between 0.0375 and 4"},
      {{"demo", "--speed", "4.5"}, "demo: --speed: '4.5' is not between 0.0375 and 4"},
      {{"--port", "/dev/null", "demo"}, "demo: --port is refused"},
  };
  // The limits follow from the length of the course: 23 s / 0.0375 is about 613 s, or ten minutes.
  // 1e-300 is above zero, so a check for a positive factor alone would let it through.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    const ToolRun run = RunTool(c.arguments, directory.string());
    EXPECT_EQ(run.exitStatus, 2) << run;
    EXPECT_EQ(run.output, "") << run;
    EXPECT_NE(run.errors.find(std::string("rovikctl: ") + c.message), std::string::npos) << run;
    // Refused before anything starts, so nothing claims a simulator is running.
    EXPECT_EQ(run.errors.find("simulated robot control module on"), std::string::npos) << run;
  }
}

TEST_F(RovikctlDemo, InterruptStopsTheDriveAndLeavesNoPicture) {
  const fs::path picture = directory / "demo.svg";
  ToolProcess demo({"demo", "--svg", picture.string()});
  // Seeing leg 2 proves that the wheels are already turning when the signal comes. The streamed
  // Finish runs only if the wait fails, so it does not clash with the one below.
  ASSERT_TRUE(demo.WaitForOutput("leg 2/8", std::chrono::seconds(60))) << demo.Finish();
  demo.Signal(SIGINT);
  const ToolRun run = demo.Finish();
  // 130 is 128 + 2, the shell's way to report an end by SIGINT, which is signal 2.
  EXPECT_EQ(run.exitStatus, 130) << run;
  EXPECT_NE(run.errors.find("rovikctl: interrupted; wheels stopped"), std::string::npos) << run;
  EXPECT_EQ(run.output.find("odometer pose:"), std::string::npos) << run;
  EXPECT_FALSE(fs::exists(picture));
}

}  // namespace
}  // namespace RovikctlTest
