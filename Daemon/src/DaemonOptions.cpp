#include "DaemonOptions.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <stdexcept>

#include "dds/RosNames.h"

namespace Rovikd {

namespace {

constexpr double kMaxRate = 1000.0;            // readings a second; the line's limit is below
constexpr double kMaxSensorRate = 100.0;       // readings a second; the board reports at 50
constexpr double kMaxCommandTimeout = 3600.0;  // seconds
constexpr unsigned long kMaxReplyTimeoutMs = 60000;
constexpr double kMaxReopenInterval = 3600.0;  // seconds
constexpr std::size_t kMinTokenLength = 16;    // characters; guessing must not pay
constexpr std::size_t kMaxTokenLength = 256;   // it travels in every request's URL

double Number(const std::string& option, const std::string& text, double low, double high,
              const char* unit) {
  errno = 0;
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  if (text.empty() || end != text.c_str() + text.size() || errno != 0 || !std::isfinite(value) ||
      !(value > low) || value > high) {
    throw UsageError(option + " wants a number of " + unit + " above " +
                     std::to_string(static_cast<long>(low)) + " and up to " +
                     std::to_string(static_cast<long>(high)) + ", not '" + text + "'");
  }
  return value;
}

bool IsWordStart(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }

bool IsWordChar(char c) { return IsWordStart(c) || (c >= '0' && c <= '9'); }

// "NS=PORT", or "NS" for a simulated robot.
RobotChoice RobotChoiceOf(const std::string& value) {
  const std::size_t equals = value.find('=');
  RobotChoice choice;
  choice.name = CheckNamespace(value.substr(0, equals));
  if (equals != std::string::npos) {
    if (equals + 1 == value.size()) {
      throw UsageError("--robot " + value +
                       " names no port: give NS=PORT, or NS alone for a "
                       "simulated robot");
    }
    choice.port = value.substr(equals + 1);
  }
  return choice;
}

}  // namespace

const char kHelp[] =
    "usage: rovikd [--dds] [--web [ADDR:]PORT [--web-token T]] [--port PORT]\n"
    "              [--namespace NS] [--rate HZ] [--cmd-timeout S] [--reply-timeout MS]\n"
    "              [--reopen-interval S] [--no-init] [--trace] [--shared]\n"
    "       rovikd --dds --robot NS[=PORT] [--robot NS[=PORT]]... [options as above]\n"
    "       rovikd --help | --version\n"
    "Owns the robot on its serial port and serves it on the network until SIGINT,\n"
    "SIGTERM or SIGHUP, which stop the wheels. Logs one line per event on standard\n"
    "error.\n"
    "  --dds              serve ROS 2 topics over DDS: cmd_vel in; odom, tf and\n"
    "                     diagnostics out (domain from ROS_DOMAIN_ID, default 0)\n"
    "  --web [ADDR:]PORT  serve the web console at / and the rosbridge v2 WebSocket\n"
    "                     at /ws on ADDR (default 127.0.0.1 and ::1), PORT 0 for any free\n"
    "                     one; the URL goes on the log\n"
    "  --web-token T      the token a client must give (?token=T); off loopback\n"
    "                     one is made and logged in the URL when none is given\n"
    "  --port PORT        the robot's serial port (COMn or a device path); without\n"
    "                     it, a simulated robot control module in this process\n"
    "  --namespace NS     put the topics under NS (rt/NS/cmd_vel, ...) and the frames\n"
    "                     too (NS/odom, NS/base_link); default none\n"
    "  --robot NS[=PORT]  serve one more robot, under namespace NS, on PORT (without\n"
    "                     it, a simulated one); repeat it for a fleet in one process,\n"
    "                     each robot with its own lock, odometer and watchdog; instead\n"
    "                     of --port and --namespace\n"
    "  --rate HZ          odometry readings, odom and tf messages a second (default 20)\n"
    "  --cmd-timeout S    stop the wheels when no command came for S seconds\n"
    "                     (default 0.5)\n"
    "  --reply-timeout MS give up on a reply after MS milliseconds (default 500)\n"
    "  --reopen-interval S\n"
    "                     while the robot's port is gone, open it again every S\n"
    "                     seconds (default 0.5)\n"
    "  --no-init          skip the wheels' initialisation (WheelInit) at start and\n"
    "                     when the port comes back\n"
    "  --trace            log every packet and reply\n"
    "  --sensors          read the infrared sensor board too and publish ir/raw and\n"
    "                     its diagnostics (see --ir-calibration for ranges)\n"
    "  --sensor-rate HZ   sensor board readings a second (default 20)\n"
    "  --ir-calibration FILE\n"
    "                     publish ir/0, ir/1, ir/2 as ranges and their frames on\n"
    "                     tf_static, from the sensors' places and tables in FILE\n"
    "  --shared           use the robot's port even when another program has it open\n"
    "                     (without it, such a port is refused and the program named)\n"
    "  --help             print this help\n"
    "  --version          print rovikd's version\n"
    "At least one of --dds and --web is needed; both may serve one robot.\n"
    "Exit status: 0 after a stop signal, 1 when the robot or the network could not\n"
    "be brought up, 2 for a command line (or, with --dds, a ROS_DOMAIN_ID) that\n"
    "cannot be used.\n";

std::string CheckNamespace(std::string_view given) {
  std::string_view name = given;
  if (!name.empty() && name.front() == '/') name.remove_prefix(1);
  bool valid = !name.empty();
  bool wordStart = true;
  for (const char c : name) {
    if (c == '/' && !wordStart) {
      wordStart = true;
    } else if (wordStart ? IsWordStart(c) : IsWordChar(c)) {
      wordStart = false;
    } else {
      valid = false;
    }
  }
  if (!valid || wordStart) {
    throw UsageError(
        "--namespace wants a ROS name such as 'r1' or 'lab/r1' (letters, digits and '_', "
        "words not starting with a digit, joined by '/'), not '" +
        std::string(given) + "'");
  }
  return std::string(name);
}

void ParseWebAddress(std::string_view text, std::string& address, std::uint16_t& port) {
  const std::size_t colon = text.rfind(':');
  const std::string_view host = colon == std::string_view::npos ? "" : text.substr(0, colon);
  const std::string_view digits = colon == std::string_view::npos ? text : text.substr(colon + 1);
  unsigned long number = 0;
  bool valid = !digits.empty() && digits.size() <= 5;
  for (const char c : digits) {
    valid = valid && c >= '0' && c <= '9';
    if (valid) number = number * 10 + static_cast<unsigned long>(c - '0');
  }
  // Four dotted numbers up to 255: what the front end can bind without a resolver.
  int parts = 0;
  unsigned long part = 0;
  bool partHasDigit = false;
  for (const char c : host) {
    if (c == '.') {
      valid = valid && partHasDigit;
      ++parts;
      part = 0;
      partHasDigit = false;
    } else {
      valid = valid && c >= '0' && c <= '9';
      part = part * 10 + static_cast<unsigned long>(c - '0');
      valid = valid && part <= 255;
      partHasDigit = true;
    }
  }
  if (!host.empty()) valid = valid && partHasDigit && parts == 3;
  if (!valid || number > 65535 || (colon != std::string_view::npos && host.empty())) {
    throw UsageError(
        "--web wants [ADDR:]PORT, an IPv4 address and a port from 0 to 65535 "
        "(e.g. 8080 or 127.0.0.1:8080), not '" +
        std::string(text) + "'");
  }
  address = host.empty() ? "127.0.0.1" : std::string(host);
  port = static_cast<std::uint16_t>(number);
}

DaemonOptions ParseOptions(const std::vector<std::string>& arguments, const char* domainVariable) {
  DaemonOptions options;
  bool sensorRateGiven = false;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    std::string option = arguments[i];
    std::optional<std::string> value;
    if (const std::size_t equals = option.find('=');
        option.rfind("--", 0) == 0 && equals != std::string::npos) {
      value = option.substr(equals + 1);
      option.resize(equals);
    }
    const bool takesValue = option == "--port" || option == "--namespace" || option == "--rate" ||
                            option == "--cmd-timeout" || option == "--reply-timeout" ||
                            option == "--reopen-interval" || option == "--robot" ||
                            option == "--web" || option == "--web-token" ||
                            option == "--sensor-rate" || option == "--ir-calibration";
    if (takesValue && !value) {
      if (i + 1 == arguments.size()) throw UsageError(option + " needs a value");
      value = arguments[++i];
    } else if (!takesValue && value) {
      throw UsageError(option + " takes no value");
    }
    if (option == "--help" || option == "-h") {
      options.help = true;
    } else if (option == "--version") {
      options.version = true;
    } else if (option == "--dds") {
      options.dds = true;
    } else if (option == "--web") {
      std::string address;
      ParseWebAddress(*value, address, options.webPort);
      options.webAddress = address;
      options.webBothLoopbacks = value->find(':') == std::string::npos;
    } else if (option == "--web-token") {
      if (value->size() < kMinTokenLength || value->size() > kMaxTokenLength) {
        throw UsageError("--web-token wants " + std::to_string(kMinTokenLength) + " to " +
                         std::to_string(kMaxTokenLength) +
                         " characters, so that it cannot be guessed; leave it out for a "
                         "random one");
      }
      for (const char c : *value) {
        // It is compared as sent in a URL's query, so only characters that need no escaping.
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.' || c == '~';
        if (!plain) {
          throw UsageError("--web-token takes letters, digits and '-', '_', '.', '~' only");
        }
      }
      options.webToken = *value;
    } else if (option == "--no-init") {
      options.wheelInit = false;
    } else if (option == "--trace") {
      options.trace = true;
    } else if (option == "--shared") {
      options.shared = true;
    } else if (option == "--sensors") {
      options.sensors = true;
    } else if (option == "--sensor-rate") {
      options.sensorRate = Number(option, *value, 0, kMaxSensorRate, "readings a second");
      sensorRateGiven = true;
    } else if (option == "--ir-calibration") {
      if (value->empty()) throw UsageError("--ir-calibration needs a file");
      options.irCalibration = *value;
    } else if (option == "--port") {
      if (value->empty()) throw UsageError("--port needs a port name, e.g. --port /dev/ttyUSB0");
      options.port = *value;
    } else if (option == "--namespace") {
      options.robotNamespace = CheckNamespace(*value);
    } else if (option == "--robot") {
      options.robots.push_back(RobotChoiceOf(*value));
    } else if (option == "--rate") {
      options.rate = Number(option, *value, 0, kMaxRate, "readings a second");
    } else if (option == "--cmd-timeout") {
      options.commandTimeout = Number(option, *value, 0, kMaxCommandTimeout, "seconds");
    } else if (option == "--reopen-interval") {
      options.reopenInterval = Number(option, *value, 0, kMaxReopenInterval, "seconds");
    } else if (option == "--reply-timeout") {
      const double ms = Number(option, *value, 0, kMaxReplyTimeoutMs, "milliseconds");
      if (ms != std::floor(ms)) {
        throw UsageError("--reply-timeout wants whole milliseconds, not '" + *value + "'");
      }
      options.replyTimeoutMs = static_cast<std::uint32_t>(ms);
    } else {
      throw UsageError("unknown option '" + arguments[i] + "'");
    }
  }
  if (options.help || options.version) return options;
  if (!options.dds && !options.webAddress) {
    throw UsageError(
        "no front end chosen: give --dds to serve the robot over DDS, --web PORT for the web "
        "console, or both");
  }
  if (!options.sensors && (options.irCalibration || sensorRateGiven)) {
    throw UsageError("--sensor-rate and --ir-calibration go with --sensors");
  }
  if (options.webToken && !options.webAddress) {
    throw UsageError("--web-token goes with --web");
  }
  if (options.robots.empty()) {
    options.robots.push_back({options.robotNamespace, options.port});
  } else if (options.port || !options.robotNamespace.empty()) {
    throw UsageError(
        "--robot names each robot's namespace and port: give it instead of --port and "
        "--namespace");
  }
  for (std::size_t i = 0; i < options.robots.size(); ++i) {
    for (std::size_t j = 0; j < i; ++j) {
      if (options.robots[i].name == options.robots[j].name) {
        throw UsageError("two robots under the namespace '" + options.robots[i].name +
                         "': each --robot needs a namespace of its own");
      }
      if (options.robots[i].port && options.robots[i].port == options.robots[j].port) {
        throw UsageError("two robots on the port '" + *options.robots[i].port +
                         "': a port serves one robot");
      }
    }
  }
  if (options.webAddress && options.robots.size() > 1) {
    throw UsageError(
        "--web serves one robot's console: give --web to a rovikd of its own for each robot, or "
        "serve the fleet with --dds");
  }
  // Before the robot starts: a domain the DDS cannot join would fail only once it had.
  if (options.dds) {
    try {
      options.domain = Dds::DomainId(domainVariable);
    } catch (const std::invalid_argument& error) {
      throw UsageError(error.what());
    }
  }
  return options;
}

}  // namespace Rovikd
