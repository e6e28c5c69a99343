/*
 * Turns the command line, and a configuration file it may name, into one checked DaemonOptions, or
 * throws UsageError with a text meant for the user. ParseOptions first splits the arguments into
 * options and values without applying them, then has ApplyFile read the file, and only then
 * applies the arguments, so the command line wins. Both sources end in Apply, which checks one
 * option at a time and counts on TakesValue having settled whether a value is there. Rules that
 * join several options are tested last, on the merged result, so it does not matter which source
 * gave which option.
 */
#include "DaemonOptions.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>

#include "ros/RosNames.h"

namespace Rovikd {

namespace {

constexpr double kMaxRate = 1000.0;            // readings a second; the line's limit is below
constexpr double kMaxSensorRate = 100.0;       // readings a second; the board reports at 50
constexpr double kMaxCommandTimeout = 3600.0;  // seconds
// Far below what a uint32_t holds, which is what Apply casts the checked value to.
constexpr unsigned long kMaxReplyTimeoutMs = 60000;
constexpr double kMaxReopenInterval = 3600.0;  // seconds
constexpr std::size_t kMinTokenLength = 16;    // characters; guessing must not pay
constexpr std::size_t kMaxTokenLength = 256;   // it travels in every request's URL
constexpr std::size_t kMaxNamespaceLength = 255;
// A client's send buffer holds at least the server's longest message (its
// Foxglove advertisement), and at most what a client could fairly cost.
constexpr double kMinSendBuffer = 16 * 1024;             // bytes
constexpr double kMaxSendBuffer = 1024.0 * 1024 * 1024;  // bytes

// The range leaves out `low` and takes in `high`: with 0 and 1000, "0" is refused and "1000"
// accepted. The error shows both limits cut to whole numbers, so a fractional limit would be
// misquoted.
double Number(const std::string& option, const std::string& text, double low, double high,
              const char* unit) {
  // strtod reports a value out of range, such as "1e999", through errno and does not reset it on
  // success, so an error left by an earlier call would refuse a good number.
  errno = 0;
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  // strtod stops at the first character it cannot use: "50x" yields 50 with `end` on the 'x', so
  // `end` has to reach the end of the text. It also reads "inf" and "nan", which isfinite turns
  // away. Empty text needs its own test, since `end` is then at both the start and the end.
  if (text.empty() || end != text.c_str() + text.size() || errno != 0 || !std::isfinite(value) ||
      !(value > low) || value > high) {
    throw UsageError(option + " wants a number of " + unit + " above " +
                     std::to_string(static_cast<long>(low)) + " and up to " +
                     std::to_string(static_cast<long>(high)) + ", not '" + text + "'");
  }
  return value;
}

// "A,B,..." of `count` variances: finite numbers, 0 or above.
std::vector<double> Variances(const std::string& option, const std::string& text, std::size_t count,
                              const char* names) {
  std::vector<double> values;
  std::size_t start = 0;
  bool valid = true;
  // Each round takes the text up to the next comma, the last one the rest. Empty items count:
  // "0.1,,0.2" gives three items with a bad middle one, and "0.1,0.2," a bad third, so stray
  // commas are refused and not skipped over.
  for (;;) {
    const std::size_t comma = text.find(',', start);
    const std::string item =
        text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    errno = 0;
    char* end = nullptr;
    const double value = std::strtod(item.c_str(), &end);
    // Once false it stays false; the loop still runs to the end and one message below quotes the
    // whole text. Unlike in Number, 0 is accepted here.
    valid = valid && !item.empty() && end == item.c_str() + item.size() && errno == 0 &&
            std::isfinite(value) && value >= 0.0;
    values.push_back(value);
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  // Callers index the result up to `count` - 1 without looking at its size, so a wrong number of
  // items must not get past this point.
  if (!valid || values.size() != count) {
    throw UsageError(option + " wants " + names +
                     ": variances, numbers 0 or above separated by commas (e.g. " +
                     (count == 3 ? "0.001,0.001,0.01" : "0.001,0.01") + "), not '" + text + "'");
  }
  return values;
}

// Plain ASCII ranges and not isalpha, whose answer depends on the locale and which is undefined
// for a negative char.
bool IsWordStart(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }

bool IsWordChar(char c) { return IsWordStart(c) || (c >= '0' && c <= '9'); }

// "NS=PORT", or "NS" for a simulated robot.
RobotChoice RobotChoiceOf(const std::string& value) {
  // The first '=' splits, so a later one belongs to the port. Without any, substr(0, npos) takes
  // the whole text as the name and the port stays unset, which is what marks a simulated robot.
  const std::size_t equals = value.find('=');
  RobotChoice choice;
  choice.name = CheckNamespace(value.substr(0, equals));
  if (equals != std::string::npos) {
    // "r1=" is refused and not read as a simulated robot: someone who wrote the '=' meant to name
    // a port.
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

// The defaults quoted here are written out by hand and have to follow those in DaemonOptions, and
// the option names those in TakesValue and Apply. ApplyFile's message for an unknown key sends the
// user to this list. The header's extern declaration is what gives the constant external linkage.
const char kHelp[] =
    "usage: rovikd [--dds] [--web [ADDR:]PORT [--web-token T]\n"
    "              [--web-cert FILE --web-key FILE] [--web-send-buffer BYTES]]\n"
    "              [--port PORT] [--namespace NS] [--rate HZ] [--cmd-timeout S]\n"
    "              [--reply-timeout MS] [--reopen-interval S] [--no-init] [--trace]\n"
    "              [--shared] [--cmd-vel-type T] [--ros-distro D] [--odom-frame F]\n"
    "              [--base-frame F] [--frame-prefix P] [--no-tf]\n"
    "              [--pose-covariance X,Y,YAW] [--twist-covariance V,W]\n"
    "              [--sensors [--sensor-rate HZ] [--ir-calibration FILE]] [--config FILE]\n"
    "       rovikd --dds --robot NS[=PORT] [--robot NS[=PORT]]... [options as above]\n"
    "       rovikd --help | --version\n"
    "Owns the robot on its serial port and serves it on the network until SIGINT,\n"
    "SIGTERM or SIGHUP, which stop the wheels. Logs one line per event on standard\n"
    "error.\n"
    "  --dds              serve ROS 2 topics over DDS: cmd_vel and set_pose in; odom,\n"
    "                     tf and diagnostics out; the node on ros_discovery_info\n"
    "                     (domain from ROS_DOMAIN_ID, default 0)\n"
    "  --web [ADDR:]PORT  serve the web console at / and a WebSocket at /ws (rosbridge\n"
    "                     v2, or foxglove.websocket.v1 when asked for) on ADDR (default\n"
    "                     127.0.0.1 and ::1), PORT 0 for any free one; the URL goes on\n"
    "                     the log\n"
    "  --web-token T      the token a client must give (?token=T); off loopback\n"
    "                     one is made and logged in the URL when none is given\n"
    "  --web-cert FILE    serve https and wss with this certificate (PEM, with its\n"
    "                     chain); needs --web-key\n"
    "  --web-key FILE     the certificate's private key (PEM)\n"
    "  --web-send-buffer BYTES\n"
    "                     messages unsent to one slow client, at most (default\n"
    "                     1048576); past it its oldest readings are dropped\n"
    "  --port PORT        the robot's serial port (COMn or a device path); without\n"
    "                     it, a simulated robot control module in this process\n"
    "  --namespace NS     put the topics under NS (rt/NS/cmd_vel, ...) and the frames\n"
    "                     too (NS/odom, NS/base_link); default none\n"
    "  --robot NS[=PORT]  serve one more robot, under namespace NS, on PORT (without\n"
    "                     it, a simulated one); repeat it for a fleet in one process,\n"
    "                     each robot with its own lock, odometer and watchdog; instead\n"
    "                     of --port and --namespace\n"
    "  --cmd-vel-type auto|twist|stamped\n"
    "                     read cmd_vel as geometry_msgs Twist or TwistStamped; auto\n"
    "                     (default) takes what its publishers announce, and until one is\n"
    "                     seen what --ros-distro's Nav2 sends (TwistStamped from kilted)\n"
    "  --ros-distro humble|jazzy|kilted\n"
    "                     the ROS 2 the graph runs (default jazzy): its GID layout in\n"
    "                     ros_discovery_info and cmd_vel's type under auto\n"
    "  --odom-frame F     odom's frame (default odom)\n"
    "  --base-frame F     the robot's frame, odom's child (default base_link)\n"
    "  --frame-prefix P   put P before both frames (default NS/ with a namespace,\n"
    "                     none without; '' for plain frames under a namespace)\n"
    "  --no-tf            publish odom only, no tf (for a filter that sends the transform)\n"
    "  --pose-covariance X,Y,YAW\n"
    "                     odom's pose variances (default 0.001,0.001,0.01)\n"
    "  --twist-covariance V,W\n"
    "                     odom's twist variances (default 0.001,0.01)\n"
    "  --rate HZ          odometry readings, odom and tf messages a second (default 20)\n"
    "  --cmd-timeout S    stop the wheels when no command came for S seconds\n"
    "                     (default 0.5)\n"
    "  --reply-timeout MS give up on a reply after MS milliseconds (default 200)\n"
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
    "  --config FILE      read options from FILE first, one 'KEY = VALUE' a line,\n"
    "                     KEY an option's name without '--' ('rate = 50'; a flag\n"
    "                     takes true or false: 'dds = true'), '#' starting a\n"
    "                     comment line; options on the command line override it\n"
    "  --help             print this help\n"
    "  --version          print rovikd's version\n"
    "At least one of --dds and --web is needed; both may serve one robot.\n"
    "Exit status: 0 after a stop signal, 1 when the robot or the network could not\n"
    "be brought up, 2 for a command line, a configuration file (or, with --dds, a\n"
    "ROS_DOMAIN_ID) that cannot be used. Under systemd (Type=notify) it says it is\n"
    "ready once every robot answered, and sends the watchdog's keep-alives while\n"
    "each robot's reading loop goes round.\n";

std::string CheckNamespace(std::string_view given) {
  std::string_view name = given;
  // Only one slash is dropped, so "//r1" still starts with one and fails below, and "/" alone
  // becomes empty and fails too.
  if (!name.empty() && name.front() == '/') name.remove_prefix(1);
  bool valid = !name.empty();
  // True while the next character has to begin a word: at the start and after each slash. In
  // "lab/r1" it turns false at 'l', true at '/', and false again at 'r', after which '1' is
  // allowed; in "lab/1r" the '1' meets it still true and is refused.
  bool wordStart = true;
  for (const char c : name) {
    // A slash is a separator only after a word. A second one in a row falls through to the word
    // test, which it fails.
    if (c == '/' && !wordStart) {
      wordStart = true;
    } else if (wordStart ? IsWordStart(c) : IsWordChar(c)) {
      wordStart = false;
    } else {
      valid = false;
    }
  }
  // wordStart still true here means that the name ended in a slash, as "lab/" does.
  if (!valid || wordStart) {
    throw UsageError(
        "--namespace wants a ROS name such as 'r1' or 'lab/r1' (letters, digits and '_', "
        "words not starting with a digit, joined by '/'), not '" +
        std::string(given) + "'");
  }
  // ROS 2's graph holds a node's namespace ("/" and this) in 256 characters.
  if (name.size() > kMaxNamespaceLength) {
    // The length is that of the name without its leading slash, while the quoted text is what the
    // user gave.
    throw UsageError("--namespace takes up to " + std::to_string(kMaxNamespaceLength) +
                     " characters, as ROS 2's graph does; '" + std::string(given) + "' has " +
                     std::to_string(name.size()));
  }
  return std::string(name);
}

// Every check feeds one `valid` flag, and the results are written only after the throw, so a
// refused text leaves the caller's variables as they were. Splitting at the last colon leaves
// "::1" as the host of "::1:8080", and its colons then fail the digit test.
void ParseWebAddress(std::string_view text, std::string& address, std::uint16_t& port) {
  const std::size_t colon = text.rfind(':');
  const std::string_view host = colon == std::string_view::npos ? "" : text.substr(0, colon);
  const std::string_view digits = colon == std::string_view::npos ? text : text.substr(colon + 1);
  unsigned long number = 0;
  // Five digits hold every port up to 65535 and keep `number` at 99999 or less, so it cannot
  // overflow before the range test.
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
      // A dot with no digit before it, as in "1..2.3" or ".1.2.3", leaves a number empty.
      valid = valid && partHasDigit;
      ++parts;
      part = 0;
      partHasDigit = false;
    } else {
      valid = valid && c >= '0' && c <= '9';
      part = part * 10 + static_cast<unsigned long>(c - '0');
      // Tested after each digit, so "256" fails at its 6. Nothing sets `valid` back to true, so a
      // later wrap of `part` in a long run of digits does not change the outcome.
      valid = valid && part <= 255;
      partHasDigit = true;
    }
  }
  // No dot follows the last number, so it is checked here: "1.2.3." has its three dots but no
  // digit after the last.
  if (!host.empty()) valid = valid && partHasDigit && parts == 3;
  // A colon with nothing before it, as in ":8080", is refused; the default address is for a port
  // given alone.
  if (!valid || number > 65535 || (colon != std::string_view::npos && host.empty())) {
    throw UsageError(
        "--web wants [ADDR:]PORT, an IPv4 address and a port from 0 to 65535 "
        "(e.g. 8080 or 127.0.0.1:8080), not '" +
        std::string(text) + "'");
  }
  address = host.empty() ? "127.0.0.1" : std::string(host);
  port = static_cast<std::uint16_t>(number);
}

namespace {

// An option that is none of rovikd's, told apart so that a configuration
// file can call it an unknown key.
class UnknownOption : public UsageError {
 public:
  using UsageError::UsageError;
};

// The options that take a value; the others are flags. A configuration
// file's keys are these options' names too.
bool TakesValue(const std::string& option) {
  // Has to agree with Apply, which dereferences the value of these options without a check. An
  // option that Apply reads a value for but that is absent here would be handled as a flag and
  // reach it with none.
  return option == "--port" || option == "--namespace" || option == "--rate" ||
         option == "--cmd-timeout" || option == "--reply-timeout" ||
         option == "--reopen-interval" || option == "--robot" || option == "--web" ||
         option == "--web-token" || option == "--config" || option == "--cmd-vel-type" ||
         option == "--ros-distro" || option == "--odom-frame" || option == "--base-frame" ||
         option == "--frame-prefix" || option == "--pose-covariance" ||
         option == "--twist-covariance" || option == "--web-cert" || option == "--web-key" ||
         option == "--web-send-buffer" || option == "--sensor-rate" || option == "--ir-calibration";
}

// One option, with its value when it takes one; `given` is how it was written.
void Apply(DaemonOptions& options, const std::string& option,
           const std::optional<std::string>& value, const std::string& given) {
  // Flags only ever switch something on, or off for the --no- ones, so giving one twice does no
  // more than giving it once.
  if (option == "--help" || option == "-h") {
    options.help = true;
  } else if (option == "--version") {
    options.version = true;
  } else if (option == "--config") {
    // Recorded only: ParseOptions has found the path by itself and read the file before this runs.
    options.config = *value;
  } else if (option == "--dds") {
    options.dds = true;
  } else if (option == "--web") {
    // A local string, because options.webAddress is an optional and ParseWebAddress fills a plain
    // string; the optional is set only once the text has passed.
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
  } else if (option == "--web-cert" || option == "--web-key") {
    // One branch for both files; that they come as a pair can be judged only after all options are
    // in, in ParseOptions.
    if (value->empty()) throw UsageError(option + " needs a file name");
    (option == "--web-cert" ? options.webCertificate : options.webKey) = *value;
  } else if (option == "--web-send-buffer") {
    const double bytes = Number(option, *value, 0, kMaxSendBuffer, "bytes");
    // Number has already held the value above 0 and within the upper limit, so the cast below
    // fits. The text is read as a double, so "1e6" is a valid 1000000, while "20000.5" is not
    // whole and "16383" is one byte short.
    if (bytes != std::floor(bytes) || bytes < kMinSendBuffer) {
      throw UsageError("--web-send-buffer wants whole bytes, at least " +
                       std::to_string(static_cast<long>(kMinSendBuffer)) + ", not '" + *value +
                       "'");
    }
    options.webSendBuffer = static_cast<std::size_t>(bytes);
    // The buffer has a default, so its value alone cannot show whether the option was given.
    options.webSendBufferGiven = true;
  } else if (option == "--no-init") {
    options.wheelInit = false;
  } else if (option == "--trace") {
    options.trace = true;
  } else if (option == "--shared") {
    options.shared = true;
  } else if (option == "--no-tf") {
    options.ros.tf = false;
  } else if (option == "--cmd-vel-type") {
    if (*value == "auto") {
      options.cmdVelType = Ros::CmdVelType::Auto;
    } else if (*value == "twist") {
      options.cmdVelType = Ros::CmdVelType::Twist;
    } else if (*value == "stamped") {
      options.cmdVelType = Ros::CmdVelType::Stamped;
    } else {
      throw UsageError("--cmd-vel-type wants auto, twist or stamped, not '" + *value + "'");
    }
  } else if (option == "--ros-distro") {
    if (*value == "humble") {
      options.distro = Ros::Distro::Humble;
    } else if (*value == "jazzy") {
      options.distro = Ros::Distro::Jazzy;
    } else if (*value == "kilted") {
      options.distro = Ros::Distro::Kilted;
    } else {
      throw UsageError("--ros-distro wants humble, jazzy or kilted (jazzy for iron too), not '" +
                       *value + "'");
    }
  } else if (option == "--odom-frame" || option == "--base-frame") {
    // Turned into a UsageError because that is the only type ApplyFile catches to put the file and
    // line in front of the message.
    try {
      Ros::CheckFrame(option, *value);
    } catch (const std::invalid_argument& error) {
      throw UsageError(error.what());
    }
    (option == "--odom-frame" ? options.ros.odomFrame : options.ros.baseFrame) = *value;
  } else if (option == "--frame-prefix") {
    // Empty is a prefix too: plain frames under a namespace.
    if (!value->empty()) {
      try {
        Ros::CheckFrame(option, *value);
      } catch (const std::invalid_argument& error) {
        throw UsageError(error.what());
      }
    }
    options.ros.framePrefix = *value;
  } else if (option == "--pose-covariance") {
    // Variances either returns exactly three values or throws, so the indexes below exist.
    const auto v = Variances(option, *value, 3, "X,Y,YAW");
    options.ros.poseVariance = Ros::PoseVariance(v[0], v[1], v[2]);
  } else if (option == "--twist-covariance") {
    const auto v = Variances(option, *value, 2, "V,W");
    options.ros.twistVariance = Ros::TwistVariance(v[0], v[1]);
  } else if (option == "--sensors") {
    options.sensors = true;
  } else if (option == "--sensor-rate") {
    options.sensorRate = Number(option, *value, 0, kMaxSensorRate, "readings a second");
    options.sensorRateGiven = true;
  } else if (option == "--ir-calibration") {
    if (value->empty()) throw UsageError("--ir-calibration needs a file");
    options.irCalibration = *value;
  } else if (option == "--port") {
    if (value->empty()) throw UsageError("--port needs a port name, e.g. --port /dev/ttyUSB0");
    options.port = *value;
  } else if (option == "--namespace") {
    options.robotNamespace = CheckNamespace(*value);
  } else if (option == "--robot") {
    // Adds to the list where other options overwrite their value, which is why ParseOptions has to
    // empty the list when the command line brings robots of its own.
    options.robots.push_back(RobotChoiceOf(*value));
  } else if (option == "--rate") {
    options.rate = Number(option, *value, 0, kMaxRate, "readings a second");
  } else if (option == "--cmd-timeout") {
    options.commandTimeout = Number(option, *value, 0, kMaxCommandTimeout, "seconds");
  } else if (option == "--reopen-interval") {
    options.reopenInterval = Number(option, *value, 0, kMaxReopenInterval, "seconds");
  } else if (option == "--reply-timeout") {
    const double ms = Number(option, *value, 0, kMaxReplyTimeoutMs, "milliseconds");
    // The range test lets 0.5 through, and the cast would make it 0 milliseconds; fractions are
    // refused instead.
    if (ms != std::floor(ms)) {
      throw UsageError("--reply-timeout wants whole milliseconds, not '" + *value + "'");
    }
    options.replyTimeoutMs = static_cast<std::uint32_t>(ms);
  } else {
    // A type of its own, so that ApplyFile can reword it in terms of keys; elsewhere it passes as
    // any UsageError. `given` keeps the user's spelling, with "=value" if it was written so.
    throw UnknownOption("unknown option '" + given + "'");
  }
}

std::string Trimmed(const std::string& text) {
  // '\r' is among the blanks so that a file with Windows line ends reads the same: getline removes
  // only the '\n'.
  const std::size_t first = text.find_first_not_of(" \t\r");
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

// Each line of the file as its option, applied in order before the command line's.
void ApplyFile(DaemonOptions& options, const std::string& path) {
  std::ifstream file(path);
  if (!file) {
    throw UsageError("cannot read the configuration file '" + path + "': " + std::strerror(errno) +
                     "; give --config the path of a readable file");
  }
  std::string line;
  // Blank lines and comments are counted too, since `continue` still runs the increment, so the
  // number matches what an editor shows.
  for (unsigned number = 1; std::getline(file, line); ++number) {
    const std::string where = path + ":" + std::to_string(number) + ": ";
    const std::string text = Trimmed(line);
    // '#' starts a comment only as the first character after blanks; later in a line it is part of
    // the value.
    if (text.empty() || text.front() == '#') continue;
    // The first '=' splits, so a value may hold others: "robot = r1=COM3" gives the key "robot"
    // and the value "r1=COM3".
    const std::size_t equals = text.find('=');
    if (equals == std::string::npos) {
      throw UsageError(where + "'" + text + "' is not KEY = VALUE (a flag takes true or false)");
    }
    const std::string key = Trimmed(text.substr(0, equals));
    const std::string value = Trimmed(text.substr(equals + 1));
    const std::string option = "--" + key;
    try {
      // These are options to Apply but not keys: help and version ask for something other than
      // serving, and a config key would name a file from within a file.
      if (key == "help" || key == "version" || key == "config" || key.rfind('-', 0) == 0) {
        throw UnknownOption("unknown key '" + key + "'");
      }
      if (TakesValue(option)) {
        Apply(options, option, value, key);
      } else {
        // Known or not, before its value is looked at.
        DaemonOptions scratch;
        // With an unknown key Apply throws here, so "foo = maybe" is reported as an unknown key
        // and not as a flag with a bad value. The scratch object takes the effect of a known flag,
        // so that "dds = false" leaves the real options untouched.
        Apply(scratch, option, std::nullopt, key);
        if (value == "true") {
          // "false" applies nothing; it does not take back a "true" from an earlier line.
          Apply(options, option, std::nullopt, key);
        } else if (value != "false") {
          throw UsageError(key + " is a flag: give it 'true' or 'false', not '" + value + "'");
        }
      }
    } catch (const UnknownOption&) {
      // This handler has to stand before the one for UsageError, its base class, which would
      // otherwise catch the exception first and keep the wording meant for the command line.
      throw UsageError(where + "unknown key '" + key +
                       "': the keys are the long options of 'rovikd --help' without their "
                       "'--', but for help, version and config");
    } catch (const UsageError& error) {
      throw UsageError(where + error.what());
    }
  }
  // getline ends the loop both at the end of the file and on a read error; bad() tells the second,
  // after which the options read so far would be only part of the file.
  if (file.bad()) {
    throw UsageError("cannot read the configuration file '" + path + "': " + std::strerror(errno));
  }
}

}  // namespace

DaemonOptions ParseOptions(const std::vector<std::string>& arguments, const char* domainVariable) {
  struct Given {
    std::string option;
    std::optional<std::string> value;
    std::string written;
  };
  // The arguments are kept and applied later, because --config may stand anywhere among them and
  // its file has to go first.
  std::vector<Given> given;
  std::optional<std::string> configPath;
  bool robotsGiven = false;
  bool helpOrVersion = false;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& written = arguments[i];
    std::string option = written;
    std::optional<std::string> value;
    // The first '=' splits, so "--port=a=b" has the value "a=b". An argument without the leading
    // "--" is left whole.
    if (const std::size_t equals = option.find('=');
        option.rfind("--", 0) == 0 && equals != std::string::npos) {
      value = option.substr(equals + 1);
      option.resize(equals);
    }
    const bool takesValue = TakesValue(option);
    // "Given but empty" differs from "not given": "--frame-prefix=" has an empty value and does
    // not take the next argument.
    if (takesValue && !value) {
      if (i + 1 == arguments.size()) throw UsageError(option + " needs a value");
      // The increment also keeps the loop from reading the value as an option. `written` still
      // refers to the option, as it was bound before.
      value = arguments[++i];
    } else if (!takesValue && value) {
      throw UsageError(option + " takes no value");
    }
    // The last --config wins, and only that file is read.
    if (option == "--config") configPath = value;
    robotsGiven = robotsGiven || option == "--robot";
    // Asking for help or the version skips the file, so that a missing or broken one does not
    // stand in the way of the answer.
    helpOrVersion = helpOrVersion || option == "--help" || option == "-h" || option == "--version";
    given.push_back({option, value, written});
  }
  DaemonOptions options;
  // The file first, so that the command line overrides it; a list the command
  // line gives (--robot) replaces the file's.
  if (configPath && !helpOrVersion) {
    ApplyFile(options, *configPath);
    // Without this, "robot = r1" in the file and "--robot r2" on the command line would serve
    // both.
    if (robotsGiven) options.robots.clear();
  }
  for (const Given& option : given) {
    Apply(options, option.option, option.value, option.written);
  }
  // Returns before the joint checks, so "--help" alone is not refused for lack of a front end. The
  // robots list may then be empty and the domain is not read, so look at help and version before
  // using the rest.
  if (options.help || options.version) return options;
  if (!options.dds && !options.webAddress) {
    throw UsageError(
        "no front end chosen: give --dds to serve the robot over DDS, --web PORT for the web "
        "console, or both");
  }
  // Judged on the merged options: "sensor-rate = 10" in the file is fine with --sensors on the
  // command line. The Given flag catches even a rate equal to the default.
  if (!options.sensors && (options.irCalibration || options.sensorRateGiven)) {
    throw UsageError("--sensor-rate and --ir-calibration go with --sensors");
  }
  if (options.webToken && !options.webAddress) {
    throw UsageError("--web-token goes with --web");
  }
  if ((options.webCertificate || options.webKey || options.webSendBufferGiven) &&
      !options.webAddress) {
    throw UsageError("--web-cert, --web-key and --web-send-buffer go with --web");
  }
  // True when exactly one of the two is set.
  if (options.webCertificate.has_value() != options.webKey.has_value()) {
    throw UsageError("--web-cert and --web-key go together: the certificate and its key");
  }
  // From here on the list holds at least one robot, and those who serve them need not look at
  // --port and --namespace.
  if (options.robots.empty()) {
    options.robots.push_back({options.robotNamespace, options.port});
  } else if (options.port || !options.robotNamespace.empty()) {
    // CheckNamespace never returns an empty name, so a non-empty one shows that --namespace was
    // given. A port or namespace from the file counts too.
    throw UsageError(
        "--robot names each robot's namespace and port: give it instead of --port and "
        "--namespace");
  }
  // Compares each pair once, the later robot with those before it.
  for (std::size_t i = 0; i < options.robots.size(); ++i) {
    for (std::size_t j = 0; j < i; ++j) {
      // The names have been through CheckNamespace, so "/r1" and "r1" meet here as the same one.
      if (options.robots[i].name == options.robots[j].name) {
        throw UsageError("two robots under the namespace '" + options.robots[i].name +
                         "': each --robot needs a namespace of its own");
      }
      // Robots without a port are simulated and share nothing here, so several may stand side by
      // side.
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
    // Read only with --dds, so a ROS_DOMAIN_ID that cannot be used does not stop a daemon that
    // serves the web alone.
    try {
      options.domain = Ros::DomainId(domainVariable);
    } catch (const std::invalid_argument& error) {
      throw UsageError(error.what());
    }
  }
  return options;
}

}  // namespace Rovikd
