// rovikd --config FILE: the file's lines read as options before the command line's.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "DaemonOptions.h"
#include "TestSupport/TemporaryDirectory.h"

namespace Rovikd {
namespace {

// Each test writes configuration text to a file in a temporary directory, passes its path to
// ParseOptions with --config, and checks either the options that come back or the text of the
// UsageError. Between them the tests cover the line syntax, the command line's precedence over the
// file, and the place an error names. Two of them take their input from the program itself, the
// help text and the shipped example, so a change to either is tested here too.
class ConfigFile : public ::testing::Test {
 protected:
  // Every call writes the same rovikd.conf, so a later text replaces the earlier one and a test
  // must parse the first before writing the second. The stream is a temporary, flushed and closed
  // at the end of its statement, before the path is handed out.
  std::string Write(const std::string& text) {
    const std::string path = (directory.Path() / "rovikd.conf").string();
    std::ofstream(path) << text;
    return path;
  }
  // Gives the UsageError's text, or "(accepted)" when parsing succeeds, which contains none of the
  // messages the tests search for. An exception of another type passes through and fails the test.
  std::string ErrorOf(const std::string& text, std::vector<std::string> more = {}) {
    std::vector<std::string> arguments = {"--config", Write(text)};
    arguments.insert(arguments.end(), more.begin(), more.end());
    try {
      ParseOptions(arguments);
    } catch (const UsageError& error) {
      return error.what();
    }
    return "(accepted)";
  }

  TestSupport::TemporaryDirectory directory{"rovikd-config"};
};

TEST_F(ConfigFile, TakesOptionsAsKeysWithCommentsAndSpaces) {
  const DaemonOptions options = ParseOptions({"--config", Write("# the lab's robot\n"
                                                                "\n"
                                                                "  port = /dev/ttyUSB0  \n"
                                                                "namespace=lab/r1\n"
                                                                "\t# DDS, and the console\n"
                                                                "dds = true\n"
                                                                "web = 127.0.0.1:8080\n"
                                                                "web-token = 0123456789abcdef\n"
                                                                "rate = 50\n"
                                                                "cmd-timeout = 0.25\n"
                                                                "reply-timeout = 40\n"
                                                                "reopen-interval = 2\n"
                                                                "no-init = true\n"
                                                                "trace = false\n"
                                                                "shared = true\n")});
  EXPECT_EQ(options.port.value_or(""), "/dev/ttyUSB0");
  EXPECT_EQ(options.robotNamespace, "lab/r1");
  EXPECT_TRUE(options.dds);
  EXPECT_EQ(options.webAddress.value_or(""), "127.0.0.1");
  EXPECT_EQ(options.webPort, 8080);
  EXPECT_EQ(options.webToken.value_or(""), "0123456789abcdef");
  EXPECT_EQ(options.rate, 50.0);
  EXPECT_EQ(options.commandTimeout, 0.25);
  EXPECT_EQ(options.replyTimeoutMs, 40u);
  EXPECT_EQ(options.reopenInterval, 2.0);
  // The key is negative and the field positive: no-init = true turns wheelInit off.
  EXPECT_FALSE(options.wheelInit);
  EXPECT_FALSE(options.trace);
  EXPECT_TRUE(options.shared);
}

// Every option the help names is a key, so one added to the parser is one in the file too.
TEST_F(ConfigFile, EveryOptionOfTheHelpIsAKey) {
  // A named copy, since the regex iterators point into the string while the loop runs.
  const std::string help = kHelp;
  std::set<std::string> names;
  // Only a name that starts a line after two spaces counts, so an option mentioned inside a
  // description is not taken for an entry.
  const std::regex option("\n  --([a-z-]+)");
  for (auto it = std::sregex_iterator(help.begin(), help.end(), option);
       it != std::sregex_iterator(); ++it) {
    names.insert((*it)[1]);
  }
  // Without this, a help text laid out differently would match nothing and the loop below would
  // pass without checking a key.
  ASSERT_GT(names.size(), 10u) << help;
  for (const std::string& name : names) {
    // These three belong to the command line only; as keys they must be refused, with the line
    // they stand on.
    if (name == "help" || name == "version" || name == "config") {
      EXPECT_NE(ErrorOf(name + " = true\ndds = true\n").find(":1: unknown key"), std::string::npos)
          << name;
      continue;
    }
    // Whatever the value makes of it, the key is known.
    EXPECT_EQ(ErrorOf(name + " = true\ndds = true\n").find("unknown key"), std::string::npos)
        << name << ": " << ErrorOf(name + " = true\n");
  }
}

TEST_F(ConfigFile, TheCommandLineOverridesTheFile) {
  const std::string path =
      Write("dds = true\nrate = 50\nport = /dev/ttyUSB0\nreply-timeout = 40\n");
  // One option stands before --config and one after it: both win over the file, so the order of
  // the arguments does not matter.
  const DaemonOptions options =
      ParseOptions({"--rate", "10", "--config", path, "--port=/dev/ttyACM0"});
  EXPECT_EQ(options.rate, 10.0);
  EXPECT_EQ(options.port.value_or(""), "/dev/ttyACM0");
  EXPECT_EQ(options.replyTimeoutMs, 40u);
  EXPECT_TRUE(options.dds);

  // A list given on the command line replaces the file's.
  const DaemonOptions fleet =
      ParseOptions({"--config", Write("dds = true\nrobot = r1=/dev/ttyUSB0\nrobot = r2\n"),
                    "--robot", "r3=/dev/ttyUSB1"});
  ASSERT_EQ(fleet.robots.size(), 1u);
  EXPECT_EQ(fleet.robots[0].name, "r3");
  const DaemonOptions fileFleet =
      ParseOptions({"--config", Write("dds = true\nrobot = r1=/dev/ttyUSB0\nrobot = r2\n")});
  // A repeated key adds to the list: two robot lines give two robots.
  EXPECT_EQ(fileFleet.robots.size(), 2u);
}

TEST_F(ConfigFile, RefusesWhatCannotBeUsedAndSaysWhere) {
  const struct {
    const char* text;
    const char* says;
  } cases[] = {
      {"dds = true\nrat = 5\n", ":2: unknown key 'rat'"},
      {"dds = true\n--rate = 5\n", ":2: unknown key '--rate'"},
      {"dds = true\n\n# fast\nrate = fast\n", ":4: --rate wants a number"},
      {"rate = 5\ndds = yes\n", ":2: dds is a flag: give it 'true' or 'false', not 'yes'"},
      {"dds = true\nweb-token = short\n", ":2: --web-token wants 16 to 256"},
      {"dds\n", ":1: 'dds' is not KEY = VALUE"},
      {"port =\ndds = true\n", ":1: --port needs a port name"},
      {"version = true\n", ":1: unknown key 'version'"},
      {"config = other.conf\n", ":1: unknown key 'config'"},
      // The file's options are checked together with the command line's.
      {"web-token = 0123456789abcdef\ndds = true\n", "--web-token goes with --web"},
  };
  for (const auto& test : cases) {
    const std::string error = ErrorOf(test.text);
    EXPECT_NE(error.find(test.says), std::string::npos) << test.text << "\n" << error;
    if (std::string(test.says).rfind(":", 0) == 0) {
      EXPECT_EQ(error.rfind(directory.Path().string(), 0), 0u) << error;
    }
  }
  const std::string missing = (directory.Path() / "none.conf").string();
  // The inner catch compares the whole message, then rethrows so that EXPECT_THROW still sees the
  // exception.
  EXPECT_THROW(
      {
        try {
          ParseOptions({"--dds", "--config", missing});
        } catch (const UsageError& error) {
          EXPECT_EQ(std::string(error.what()),
                    "cannot read the configuration file '" + missing +
                        "': No such file or directory; give --config the path of a readable file");
          throw;
        }
      },
      UsageError);
  // --help answers without the file.
  EXPECT_TRUE(ParseOptions({"--config", missing, "--help"}).help);
}

// The shipped example as it is, and with every option it shows taken in.
TEST_F(ConfigFile, TheExampleIsUsableWithEachOfItsOptions) {
  const DaemonOptions shipped = ParseOptions({"--config", ROVIKD_EXAMPLE_CONFIG});
  EXPECT_TRUE(shipped.dds);
  std::ifstream example(ROVIKD_EXAMPLE_CONFIG);
  std::string text;
  std::size_t shown = 0;
  // The key must follow the "#" directly: "#rate = 50" is an option to switch on, while "# rate =
  // 50" stays a comment.
  const std::regex commentedOption("#([a-z-]+ = .*)");
  for (std::string line; std::getline(example, line);) {
    std::smatch found;
    if (std::regex_match(line, found, commentedOption)) {
      line = found[1];
      ++shown;
    }
    text += line + "\n";
  }
  // Guards against an example whose options are written in another form, which would leave nothing
  // switched on to test.
  EXPECT_GT(shown, 5u);
  // All the options are switched on at once, so the example may not show two that exclude each
  // other.
  const DaemonOptions all = ParseOptions({"--config", Write(text)});
  EXPECT_TRUE(all.webAddress);
  EXPECT_EQ(all.robotNamespace, "r1");
}

}  // namespace
}  // namespace Rovikd
