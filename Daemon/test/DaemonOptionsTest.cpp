/*
 * Gives ParseOptions argument lists, and CheckNamespace names, and compares what comes back: the
 * fields of a DaemonOptions, or the text of the UsageError that refuses them. Accepted input is
 * checked field by field; refused input runs through tables whose rows hold the arguments and a
 * piece of the expected message. The value of ROS_DOMAIN_ID goes in as ParseOptions' second
 * argument, so no test depends on the environment it runs in. Many limits are covered from both
 * sides, the last value accepted in one test and the first one refused in another.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DaemonOptions.h"

namespace Rovikd {
namespace {

// --dds is given because an argument list that chooses no front end is refused; it leaves the
// other options at their defaults. A changed default fails here even if parsing still works.
TEST(DaemonOptions, DefaultsAreRos2s) {
  const DaemonOptions options = ParseOptions({"--dds"});
  EXPECT_FALSE(options.port);
  EXPECT_EQ(options.robotNamespace, "");
  EXPECT_TRUE(options.wheelInit);
  EXPECT_EQ(options.rate, 20.0);
  EXPECT_EQ(options.commandTimeout, 0.5);
  // An unsigned count of milliseconds, while the command time-out and the reopen interval above
  // and below are floating-point seconds.
  EXPECT_EQ(options.replyTimeoutMs, 200u);
  EXPECT_EQ(options.reopenInterval, 0.5);
  EXPECT_FALSE(options.trace);
  EXPECT_FALSE(options.shared);
  EXPECT_EQ(options.cmdVelType, Ros::CmdVelType::Auto);
  EXPECT_EQ(options.distro, Ros::Distro::Jazzy);
  EXPECT_EQ(options.ros.odomFrame, "odom");
  EXPECT_EQ(options.ros.baseFrame, "base_link");
  EXPECT_FALSE(options.ros.framePrefix);
  EXPECT_TRUE(options.ros.tf);
  EXPECT_EQ(options.ros.poseVariance, Ros::kPoseVariance);
  EXPECT_EQ(options.ros.twistVariance, Ros::kTwistVariance);
}

// Mixes "--option value" with "--option=value", so values are read from the next argument as well
// as from after the equals sign.
TEST(DaemonOptions, TakesRos2sChoices) {
  const DaemonOptions options =
      ParseOptions({"--dds", "--cmd-vel-type", "stamped", "--ros-distro=humble", "--odom-frame",
                    "odom_wheels", "--base-frame=base_footprint", "--frame-prefix", "", "--no-tf",
                    "--pose-covariance", "0.1,0.2,0.3", "--twist-covariance=0.4,0"});
  EXPECT_EQ(options.cmdVelType, Ros::CmdVelType::Stamped);
  EXPECT_EQ(options.distro, Ros::Distro::Humble);
  EXPECT_EQ(options.ros.odomFrame, "odom_wheels");
  EXPECT_EQ(options.ros.baseFrame, "base_footprint");
  // An empty prefix that was asked for is not the same as none: the optional holds "". Had the
  // parser dropped the empty value, value_or would give "unset" and the comparison would fail.
  EXPECT_EQ(options.ros.framePrefix.value_or("unset"), "");
  EXPECT_FALSE(options.ros.tf);
  EXPECT_EQ(options.ros.poseVariance, Ros::PoseVariance(0.1, 0.2, 0.3));
  // Zero is a valid variance; the refusal table shows that negative numbers and nan are not.
  EXPECT_EQ(options.ros.twistVariance, Ros::TwistVariance(0.4, 0.0));
  EXPECT_EQ(ParseOptions({"--dds", "--cmd-vel-type=twist"}).cmdVelType, Ros::CmdVelType::Twist);
  EXPECT_EQ(ParseOptions({"--dds", "--ros-distro", "kilted"}).distro, Ros::Distro::Kilted);
}

TEST(DaemonOptions, TakesEveryOptionInBothSpellings) {
  const DaemonOptions options =
      ParseOptions({"--dds", "--port", "/dev/ttyUSB0", "--namespace=/lab/r1", "--rate", "100",
                    "--cmd-timeout=0.25", "--reply-timeout", "40", "--reopen-interval=2",
                    "--no-init", "--trace", "--shared"});
  EXPECT_EQ(options.port.value_or(""), "/dev/ttyUSB0");
  // One leading slash is taken off, so "/lab/r1" and "lab/r1" name the same robot.
  EXPECT_EQ(options.robotNamespace, "lab/r1");
  EXPECT_EQ(options.rate, 100.0);
  EXPECT_EQ(options.commandTimeout, 0.25);
  EXPECT_EQ(options.replyTimeoutMs, 40u);
  EXPECT_EQ(options.reopenInterval, 2.0);
  EXPECT_FALSE(options.wheelInit);
  EXPECT_TRUE(options.trace);
  EXPECT_TRUE(options.shared);
  // Parsed on its own with --sensors present, since --sensor-rate and --ir-calibration are refused
  // without it.
  const DaemonOptions sensors =
      ParseOptions({"--dds", "--sensors", "--sensor-rate=50", "--ir-calibration", "ir.cal"});
  EXPECT_TRUE(sensors.sensors);
  EXPECT_EQ(sensors.sensorRate, 50.0);
  EXPECT_EQ(sensors.irCalibration.value_or(""), "ir.cal");
}

TEST(DaemonOptions, ServesEachRobotOfTheCommandLine) {
  // Without --robot, the port and the namespace still become one entry in robots, so code that
  // serves the list needs no separate path for a single robot.
  const DaemonOptions one = ParseOptions({"--dds", "--port", "COM3", "--namespace", "r1"});
  ASSERT_EQ(one.robots.size(), 1u);
  EXPECT_EQ(one.robots[0].name, "r1");
  EXPECT_EQ(one.robots[0].port.value_or(""), "COM3");

  // NAME=PORT is split at the equals sign, while a bare NAME leaves the port unset. Both spellings
  // of the option add to the same list, in command-line order.
  const DaemonOptions fleet =
      ParseOptions({"--dds", "--robot", "r1=/dev/ttyUSB0", "--robot=lab/r2", "--rate", "50"});
  ASSERT_EQ(fleet.robots.size(), 2u);
  EXPECT_EQ(fleet.robots[0].name, "r1");
  EXPECT_EQ(fleet.robots[0].port.value_or(""), "/dev/ttyUSB0");
  EXPECT_EQ(fleet.robots[1].name, "lab/r2");
  EXPECT_FALSE(fleet.robots[1].port) << "a simulated robot";
  // Options such as the rate are given once and stand beside the list of robots, not inside one
  // entry of it.
  EXPECT_EQ(fleet.rate, 50.0);
}

TEST(DaemonOptions, WebTakesAPortAndAnAddress) {
  const struct {
    const char* given;
    const char* address;
    std::uint16_t port;
    bool bothLoopbacks;  // without an address, ::1 as well
  } cases[] = {{"8080", "127.0.0.1", 8080, true},
               {"0", "127.0.0.1", 0, true},
               {"127.0.0.1:8080", "127.0.0.1", 8080, false},
               {"0.0.0.0:80", "0.0.0.0", 80, false},
               {"192.0.2.7:65535", "192.0.2.7", 65535, false}};
  for (const auto& c : cases) {
    const DaemonOptions options = ParseOptions({"--web", c.given});
    EXPECT_EQ(options.webAddress.value_or("none"), c.address) << c.given;
    EXPECT_EQ(options.webPort, c.port) << c.given;
    EXPECT_EQ(options.webBothLoopbacks, c.bothLoopbacks) << c.given;
    // --web is a front end of its own and must not switch DDS on as a side effect.
    EXPECT_FALSE(options.dds);
  }
  // The token has 16 characters, the shortest length accepted; "short" is refused in the table
  // below.
  const DaemonOptions both =
      ParseOptions({"--dds", "--web=8080", "--web-token", "0123456789abcdef"});
  EXPECT_TRUE(both.dds);
  EXPECT_EQ(both.webToken.value_or(""), "0123456789abcdef");
  EXPECT_EQ(both.webSendBuffer, 1024u * 1024u);

  // 16384 is the smallest send buffer accepted, and 16383 is refused below. The certificate and
  // the key are given together because either one alone is refused.
  const DaemonOptions tls = ParseOptions(
      {"--web", "8443", "--web-cert", "c.pem", "--web-key=k.pem", "--web-send-buffer", "16384"});
  EXPECT_EQ(tls.webCertificate.value_or(""), "c.pem");
  EXPECT_EQ(tls.webKey.value_or(""), "k.pem");
  EXPECT_EQ(tls.webSendBuffer, 16384u);
}

// These two are the exception to the rule that a front end must be chosen: the same call with no
// arguments throws.
TEST(DaemonOptions, HelpAndVersionNeedNoFrontEnd) {
  EXPECT_TRUE(ParseOptions({"--help"}).help);
  EXPECT_TRUE(ParseOptions({"--version"}).version);
}

TEST(DaemonOptions, TheDomainComesFromRosDomainIdWhenDdsServes) {
  EXPECT_EQ(ParseOptions({"--dds"}).domain, 0u);
  // 232 is the highest domain accepted; 233 heads the list of bad ones below.
  EXPECT_EQ(ParseOptions({"--dds"}, "232").domain, 232u);
  // The web console has no domain to be in.
  EXPECT_NO_THROW(ParseOptions({"--web", "0"}, "not a domain"));
  // Besides the two numbers just outside the range there is a word, and "7 " with a trailing
  // space, which shows that the whole text has to be a number and not just its start.
  for (const char* bad : {"233", "-1", "seven", "7 "}) {
    try {
      ParseOptions({"--web", "0", "--dds"}, bad);
      // ADD_FAILURE records the miss and lets the loop go on to the next value, where FAIL would
      // leave the test at the first one.
      ADD_FAILURE() << "accepted ROS_DOMAIN_ID=" << bad;
    } catch (const UsageError& error) {
      // The message must quote the value as it was given, so a stray space as in '7 ' can be seen
      // by the user.
      EXPECT_NE(std::string(error.what())
                    .find("ROS_DOMAIN_ID must be a whole number from 0 to 232, "
                          "not '" +
                          std::string(bad) + "'"),
                std::string::npos)
          << error.what();
    }
  }
}

TEST(DaemonOptions, RefusesWhatCannotBeUsed) {
  // A row passes when the arguments are refused and the message contains `says`, so the rest of
  // the wording can change freely. Several rows expect only the quoted bad value, others only the
  // allowed range. A new option needs rows here for a missing value, for each end of its range and
  // for the options it depends on.
  const struct {
    std::vector<std::string> arguments;
    std::string says;
  } cases[] = {
      {{}, "no front end chosen: give --dds"},
      {{"--dds", "--bogus"}, "unknown option '--bogus'"},
      {{"--dds", "--rate"}, "--rate needs a value"},
      {{"--dds", "--rate", "0"}, "--rate wants a number"},
      {{"--dds", "--rate", "nan"}, "not 'nan'"},
      {{"--dds", "--rate", "2000"}, "up to 1000"},
      {{"--dds", "--rate", "20Hz"}, "not '20Hz'"},
      {{"--dds", "--cmd-timeout", "-1"}, "--cmd-timeout wants"},
      {{"--dds", "--reply-timeout", "0"}, "--reply-timeout wants"},
      {{"--dds", "--reply-timeout", "2.5"}, "whole milliseconds"},
      {{"--dds", "--reopen-interval", "0"}, "--reopen-interval wants a number of seconds"},
      {{"--dds", "--port", ""}, "--port needs a port name"},
      {{"--dds", "--trace=yes"}, "--trace takes no value"},
      {{"--dds", "--shared=yes"}, "--shared takes no value"},
      {{"--dds", "--namespace", "r-1"}, "not 'r-1'"},
      {{"--dds", "--robot", "r1=/dev/ttyUSB0", "--port", "/dev/ttyUSB1"},
       "give it instead of --port and --namespace"},
      {{"--dds", "--robot", "r1", "--robot", "r1"}, "two robots under the namespace 'r1'"},
      {{"--dds", "--robot", "r1=COM3", "--robot", "r2=COM3"}, "two robots on the port 'COM3'"},
      {{"--dds", "--robot", "r1="}, "names no port"},
      {{"--dds", "--robot", "=COM3"}, "not ''"},
      {{"--web"}, "--web needs a value"},
      {{"--dds", "--sensor-rate", "20"}, "--sensor-rate and --ir-calibration go with --sensors"},
      {{"--dds", "--ir-calibration", "ir.cal"}, "go with --sensors"},
      {{"--dds", "--sensors", "--sensor-rate", "500"}, "--sensor-rate wants a number"},
      {{"--dds", "--sensors=yes"}, "--sensors takes no value"},
      {{"--web", "65536"}, "--web wants [ADDR:]PORT"},
      {{"--web", "localhost:80"}, "not 'localhost:80'"},
      {{"--web", "1.2.3:80"}, "not '1.2.3:80'"},
      {{"--web", "1.2.3.256:80"}, "not '1.2.3.256:80'"},
      {{"--web", ":80"}, "not ':80'"},
      {{"--web", "80x"}, "not '80x'"},
      {{"--web", "8080", "--web-token", "short"}, "--web-token wants 16 to 256"},
      {{"--web", "8080", "--web-token", "has spaces in it, too"}, "letters, digits"},
      {{"--dds", "--web-token", "0123456789abcdef"}, "--web-token goes with --web"},
      {{"--web", "8080", "--robot", "r1", "--robot", "r2"}, "--web serves one robot's console"},
      {{"--dds", "--cmd-vel-type", "Twist"}, "auto, twist or stamped, not 'Twist'"},
      {{"--dds", "--ros-distro", "rolling"}, "humble, jazzy or kilted"},
      {{"--dds", "--odom-frame", ""}, "--odom-frame wants a frame name"},
      {{"--dds", "--base-frame", "/base_link"}, "not '/base_link'"},
      {{"--dds", "--base-frame", "base link"}, "not 'base link'"},
      {{"--dds", "--frame-prefix", "/r1/"}, "--frame-prefix wants"},
      {{"--dds", "--no-tf=1"}, "--no-tf takes no value"},
      {{"--dds", "--namespace", std::string(256, 'r')}, "up to 255 characters"},
      {{"--dds", "--pose-covariance", "0.1,0.2"}, "X,Y,YAW"},
      {{"--dds", "--pose-covariance", "0.1,-0.2,0.3"}, "not '0.1,-0.2,0.3'"},
      {{"--dds", "--pose-covariance", "0.1,,0.3"}, "not '0.1,,0.3'"},
      {{"--dds", "--twist-covariance", "0.1,nan"}, "V,W"},
      {{"--dds", "--twist-covariance", "0.1,0.2,0.3"}, "V,W"},
      {{"--web", "8080", "--web-cert", "c.pem"}, "--web-cert and --web-key go together"},
      {{"--web", "8080", "--web-key", "k.pem"}, "--web-cert and --web-key go together"},
      {{"--dds", "--web-cert", "c.pem", "--web-key", "k.pem"}, "go with --web"},
      {{"--dds", "--web-send-buffer", "65536"}, "go with --web"},
      {{"--web", "8080", "--web-send-buffer", "16383"}, "at least 16384"},
      {{"--web", "8080", "--web-send-buffer", "20000.5"}, "whole bytes"},
      {{"--web", "8080", "--web-send-buffer", "2e9"}, "--web-send-buffer wants a number"},
  };
  for (const auto& c : cases) {
    std::string all;
    // Joined only to label failures; ParseOptions gets the separate arguments, so an empty one or
    // one with spaces reaches it intact.
    for (const auto& argument : c.arguments) all += argument + " ";
    try {
      ParseOptions(c.arguments);
      // Reached only if nothing was thrown. An exception of another type is not caught below and
      // fails the test too.
      ADD_FAILURE() << "accepted: " << all;
    } catch (const UsageError& error) {
      EXPECT_NE(std::string(error.what()).find(c.says), std::string::npos)
          << all << "\n  said: " << error.what();
    }
  }
}

TEST(DaemonOptions, NamespacesAreRosNames) {
  // Each part between slashes must start with a letter or an underscore, so "r/2x" fails on its
  // second part. Only one leading slash is dropped: "/" then leaves nothing, and the empty parts
  // in "a//b" and "a/" are refused.
  const struct {
    const char* given;
    const char* name;  // nullptr: refused
  } cases[] = {
      {"r1", "r1"},    {"/r1", "r1"},    {"lab/r_2", "lab/r_2"}, {"_x", "_x"},
      {"", nullptr},   {"/", nullptr},   {"1r", nullptr},        {"a//b", nullptr},
      {"a/", nullptr}, {"a b", nullptr}, {"r/2x", nullptr},      {"a-b", nullptr},
  };
  for (const auto& c : cases) {
    if (c.name != nullptr) {
      // The returned name is compared, not just the absence of an exception, because callers get
      // the name without its leading slash.
      EXPECT_EQ(CheckNamespace(c.given), c.name) << c.given;
    } else {
      EXPECT_THROW(CheckNamespace(c.given), UsageError) << c.given;
    }
  }
}

}  // namespace
}  // namespace Rovikd
