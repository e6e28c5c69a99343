// The command line: global options, the command's name, and that command's
// own positional arguments and options, with strict number parsing.
#pragma once

#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace Rovikctl {

// A mistake in the command line; the message names the argument at fault.
class UsageError : public std::runtime_error {
 public:
  UsageError(const std::string& message, std::string commandName = {})
      : std::runtime_error(message), command(std::move(commandName)) {}
  // The command whose help explains the mistake; empty for the general help.
  const std::string& Command() const { return command; }

 private:
  std::string command;
};

constexpr unsigned kDefaultReplyTimeoutMs = 500;
constexpr unsigned kLongestReplyTimeoutMs = 3600000;  // an hour

struct GlobalOptions {
  std::optional<std::string> port;
  bool trace = false;
  bool help = false;
  bool version = false;
  // How long an exchange waits for the robot's reply; 0 waits without limit.
  unsigned replyTimeoutMs = kDefaultReplyTimeoutMs;
  // The driver refuses replies that break the packets' checksum rule (--no-reply-check: off).
  bool replyCheck = true;
  // Use a port that another program has open too (--shared).
  bool shared = false;
};

// The command line split into the options every command takes and the rest.
struct CommandLine {
  GlobalOptions global;
  std::string command;            // empty when none was given
  std::vector<std::string> rest;  // the command's own arguments, in order
};

// Global options are recognised before and after the command's name, up to a
// lone "--". Throws UsageError.
CommandLine SplitCommandLine(int argc, const char* const argv[]);

struct AcceptedOption {
  std::string name;  // with its dashes: "--for"
  bool takesValue;
};

class ParsedArguments {
 public:
  const std::vector<std::string>& Positionals() const { return positionals; }
  bool Has(const std::string& option) const { return options.count(option) != 0; }
  // The option's value; null when the option was not given.
  const std::string* Value(const std::string& option) const;

 private:
  friend ParsedArguments ParseCommandArguments(const std::string&, const std::vector<std::string>&,
                                               const std::vector<std::string>&,
                                               const std::vector<AcceptedOption>&);
  std::vector<std::string> positionals;
  std::map<std::string, std::string> options;
};

// Exactly the named positionals and only the listed options ("--name VALUE"
// or "--name=VALUE"). Throws UsageError naming `command`.
ParsedArguments ParseCommandArguments(const std::string& command,
                                      const std::vector<std::string>& arguments,
                                      const std::vector<std::string>& positionalNames,
                                      const std::vector<AcceptedOption>& options);

// A finite decimal number and nothing else: no spaces, no trailing characters,
// no hexadecimal, no "nan" or "inf", nothing out of the range of a double and
// nothing too small for a normal one (other than zero).
// Throws UsageError naming `command` and `what`.
double ParseNumber(const std::string& text, const std::string& command, const std::string& what);

}  // namespace Rovikctl
