// rovikd's command line: what it means, apart from the program that acts on it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "ros/RosNames.h"

namespace Rovikd {

// One robot the daemon serves.
struct RobotChoice {
  std::string name;                 // its namespace: "" or a ROS name such as "r1" or "lab/r1"
  std::optional<std::string> port;  // none: a simulated robot in this process
};

struct DaemonOptions {
  std::optional<std::string> port;  // none: a simulated robot in this process
  std::string robotNamespace;       // "" or a ROS name such as "r1" or "lab/r1"
  // Every robot served: those of --robot, or else the one of --port and --namespace.
  std::vector<RobotChoice> robots;
  bool wheelInit = true;
  bool dds = false;
  unsigned domain = 0;                    // the DDS domain, from ROS_DOMAIN_ID
  std::optional<std::string> webAddress;  // --web: where the console listens
  // --web without an address: ::1 too, so that `localhost` works whichever
  // of the two loopback addresses a client resolves it to.
  bool webBothLoopbacks = false;
  std::uint16_t webPort = 0;            // 0: any free port
  std::optional<std::string> webToken;  // --web-token; required off loopback
  // --web-cert and --web-key: https and wss with this certificate and key (PEM), both or neither.
  std::optional<std::string> webCertificate, webKey;
  std::size_t webSendBuffer = 1024 * 1024;  // --web-send-buffer: bytes unsent to one client
  bool webSendBufferGiven = false;          // so that it is refused without --web
  double rate = 20.0;                       // odometry readings and messages a second
  double commandTimeout = 0.5;              // seconds, as ROS's diff_drive_controller
  std::uint32_t replyTimeoutMs = 200;       // milliseconds
  double reopenInterval = 0.5;              // seconds between attempts on a port that went away
  // --odom-frame, --base-frame, --frame-prefix, --no-tf and the covariances.
  Ros::Conventions ros;
  Ros::CmdVelType cmdVelType = Ros::CmdVelType::Auto;  // --cmd-vel-type
  Ros::Distro distro = Ros::Distro::Jazzy;             // --ros-distro
  bool trace = false;
  bool sensors = false;                      // --sensors: read the sensor board beside the robot
  double sensorRate = 20.0;                  // its readings a second
  bool sensorRateGiven = false;              // so that it is refused without --sensors
  std::optional<std::string> irCalibration;  // --ir-calibration FILE
  bool shared = false;  // --shared: open a port another program has open all the same
  bool help = false;
  bool version = false;
  std::optional<std::string> config;  // --config FILE: options read before the command line's
};

// A command line that cannot be used; the text says what is wrong with it.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The arguments after the program's name and, for --dds, the value of
// ROS_DOMAIN_ID (null when unset); throws UsageError. Both "--rate 50" and
// "--rate=50" are understood. With --config FILE, each "KEY = VALUE" line of
// FILE reads as --KEY=VALUE before the command line (a flag's "KEY = true" as
// --KEY, "false" as nothing); lines starting with '#' are comments.
DaemonOptions ParseOptions(const std::vector<std::string>& arguments,
                           const char* domainVariable = nullptr);

// A namespace as ROS names it: words of letters, digits and underscores, not
// starting with a digit, joined by single slashes; a leading slash is
// dropped. Returns it without that slash; throws UsageError otherwise.
std::string CheckNamespace(std::string_view name);

// "[ADDR:]PORT" of --web: an IPv4 address (default 127.0.0.1) and a port,
// 0 for any free one. Throws UsageError otherwise.
void ParseWebAddress(std::string_view text, std::string& address, std::uint16_t& port);

extern const char kHelp[];

}  // namespace Rovikd
