// The port listing on this machine's own ports; the listing itself is the
// driver's, tested over made-up sysfs trees with the driver.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <sstream>
#include <string>

#include "ToolProcess.h"

namespace RovikctlTest {
namespace {

namespace fs = std::filesystem;

TEST(RovikctlPorts, CommandListsThisMachinesPorts) {
  const ToolRun run = RunTool({"ports"});
  ASSERT_EQ(run.exitStatus, 0) << run;
  std::istringstream lines(run.output);
  std::size_t count = 0;
  for (std::string line; std::getline(lines, line); ++count) {
    std::smatch match;
    ASSERT_TRUE(std::regex_match(line, match,
                                 std::regex("/dev/(\\S+)(  usb [0-9a-f]{4}:[0-9a-f]{4}(  .+)?)?"
                                            "(  \\(you cannot open it: [^)]+\\))?")))
        << line;
    EXPECT_TRUE(fs::exists("/sys/class/tty/" + match[1].str() + "/device")) << line;
  }
  if (count == 0) {
    EXPECT_EQ(run.errors, "rovikctl: no serial ports found\n") << run;
  }
}

}  // namespace
}  // namespace RovikctlTest
