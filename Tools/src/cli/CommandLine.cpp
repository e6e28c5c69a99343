/*
 * Turns argv into a command and checked arguments in two passes. SplitCommandLine takes out the
 * global options, before or after the command, and keeps the other tokens in their order;
 * ParseCommandArguments then matches those against the positionals and options the command
 * accepts. Both passes share the same tests for what is an option and where options end, so they
 * must agree on them. Number texts go through ParseNumber, and bad input leaves as a UsageError.
 */
#include "cli/CommandLine.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace Rovikctl {

namespace {

constexpr char kEndOfOptions[] = "--";

// "-0.5" and "-.5" are negative numbers, not options.
bool LooksLikeOption(const std::string& token) {
  // A lone "-" counts as a plain argument. "--" does look like an option, so callers have to
  // handle it before they look up a name.
  if (token.size() < 2 || token[0] != '-') return false;
  const unsigned char next = static_cast<unsigned char>(token[1]);
  return !(std::isdigit(next) || next == '.');
}

// Splits "--name=value"; false when the token has no '='.
bool SplitAssignment(const std::string& token, std::string& name, std::string& value) {
  // Only the first '=' splits: "--a=b=c" gives "--a" and "b=c". On false both outputs stay
  // untouched, which is why callers set name to the whole token first.
  const std::size_t equals = token.find('=');
  if (equals == std::string::npos) return false;
  name = token.substr(0, equals);
  value = token.substr(equals + 1);
  return true;
}

// The command is still empty when an option before it is at fault; the message then has no prefix.
std::string InCommand(const std::string& command) {
  return command.empty() ? std::string() : command + ": ";
}

unsigned ParseReplyTimeout(const std::string& text, const std::string& command) {
  const double ms = ParseNumber(text, command, "--reply-timeout");
  // The range is settled before the cast below, since converting a double that does not fit an
  // unsigned is undefined. "1e3" passes as 1000; "2.5" is refused.
  if (!(ms >= 0 && ms <= kLongestReplyTimeoutMs) || ms != std::floor(ms)) {
    throw UsageError(InCommand(command) + "--reply-timeout: '" + text +
                         "' is not a whole number of milliseconds from 0 to 3600000",
                     command);
  }
  return static_cast<unsigned>(ms);
}

}  // namespace

CommandLine SplitCommandLine(int argc, const char* const argv[]) {
  CommandLine line;
  bool optionsEnded = false;
  for (int i = 1; i < argc; ++i) {
    const std::string token = argv[i];
    // The first plain token becomes the command, and later ones are its arguments.
    if (optionsEnded || !LooksLikeOption(token)) {
      if (line.command.empty()) {
        line.command = token;
      } else {
        line.rest.push_back(token);
      }
      continue;
    }
    if (token == kEndOfOptions) {
      optionsEnded = true;
      // Kept for ParseCommandArguments, which must stop reading options at the same place.
      if (!line.command.empty()) line.rest.push_back(token);
      continue;
    }
    std::string name = token;
    std::string value;
    const bool assigned = SplitAssignment(token, name, value);
    if (name == "--port") {
      if (!assigned) {
        if (i + 1 >= argc) throw UsageError(InCommand(line.command) + "--port needs a port name");
        // The next token is the value whatever it looks like, and advancing i keeps it from being
        // read again. A repeated --port replaces the earlier one.
        value = argv[++i];
      }
      // Catches both "--port=" and an empty argument after --port.
      if (value.empty()) throw UsageError(InCommand(line.command) + "--port needs a port name");
      line.global.port = value;
    } else if (name == "--reply-timeout") {
      if (!assigned) {
        if (i + 1 >= argc) throw UsageError(InCommand(line.command) + "--reply-timeout needs MS");
        value = argv[++i];
      }
      line.global.replyTimeoutMs = ParseReplyTimeout(value, line.command);
    } else if (!assigned && token == "--trace") {
      // Flags match only in their bare form; "--trace=1" falls through to the last two branches.
      line.global.trace = true;
    } else if (!assigned && token == "--no-reply-check") {
      line.global.replyCheck = false;
    } else if (!assigned && token == "--shared") {
      line.global.shared = true;
    } else if (!assigned && (token == "--help" || token == "-h")) {
      line.global.help = true;
    } else if (!assigned && token == "--version") {
      line.global.version = true;
    } else if (line.command.empty()) {
      // Before the command is known there is no option list to check against; after it, the token
      // is left for the second pass to judge.
      throw UsageError("unknown option '" + token + "'");
    } else {
      line.rest.push_back(token);
    }
  }
  return line;
}

// Null means the option was not given; one that takes no value yields an empty string. The pointer
// refers into this object, so it must not outlive it.
const std::string* ParsedArguments::Value(const std::string& option) const {
  const auto found = options.find(option);
  return found == options.end() ? nullptr : &found->second;
}

ParsedArguments ParseCommandArguments(const std::string& command,
                                      const std::vector<std::string>& arguments,
                                      const std::vector<std::string>& positionalNames,
                                      const std::vector<AcceptedOption>& options) {
  ParsedArguments parsed;
  bool optionsEnded = false;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& token = arguments[i];
    if (!optionsEnded && token == kEndOfOptions) {
      optionsEnded = true;
      continue;
    }
    if (optionsEnded || !LooksLikeOption(token)) {
      // Too many positionals are refused at once, too few only after the loop, when all tokens
      // have been seen.
      if (parsed.positionals.size() == positionalNames.size()) {
        throw UsageError(command + ": unexpected argument '" + token + "'", command);
      }
      parsed.positionals.push_back(token);
      continue;
    }
    std::string name = token;
    std::string value;
    const bool assigned = SplitAssignment(token, name, value);
    const AcceptedOption* accepted = nullptr;
    for (const AcceptedOption& candidate : options) {
      if (candidate.name == name) accepted = &candidate;
    }
    if (accepted == nullptr) {
      throw UsageError(command + ": unknown option '" + name + "'", command);
    }
    if (accepted->takesValue && !assigned) {
      if (i + 1 >= arguments.size()) {
        throw UsageError(command + ": " + name + " needs a value", command);
      }
      // Taking the next token unseen lets a value begin with '-'. An empty value, as in "--for=",
      // is accepted here and left to the command's own parsing.
      value = arguments[++i];
    } else if (!accepted->takesValue && assigned) {
      throw UsageError(command + ": " + name + " takes no value", command);
    }
    if (parsed.options.count(name) != 0) {
      throw UsageError(command + ": " + name + " given twice", command);
    }
    parsed.options[name] = value;
  }
  if (parsed.positionals.size() < positionalNames.size()) {
    // The count so far is the index of the first one missing: with names V and W and one given,
    // index 1 names W.
    throw UsageError(command + ": missing " + positionalNames[parsed.positionals.size()], command);
  }
  return parsed;
}

double ParseNumber(const std::string& text, const std::string& command, const std::string& what) {
  const std::string subject = InCommand(command) + what + ": '" + text + "'";
  const std::string notANumber = subject + " is not a number";
  // strtod would also take leading spaces, hexadecimal, "nan" and "inf".
  if (text.empty()) throw UsageError(notANumber, command);
  // This lets through only characters of a decimal number, not their order: "1-2" passes here and
  // is refused after strtod.
  for (const char c : text) {
    if (!(std::isdigit(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '+' ||
          c == 'e' || c == 'E')) {
      throw UsageError(notANumber, command);
    }
  }
  char* end = nullptr;
  // strtod sets errno on a range error but does not clear it on success, so an old ERANGE would
  // spoil a good number.
  errno = 0;
  const double value = std::strtod(text.c_str(), &end);
  // strtod stops at the first character it cannot use; for "1-2" that is the '-', short of the end
  // of the text.
  if (end != text.c_str() + text.size()) throw UsageError(notANumber, command);
  // Underflow gives a result near zero, which the text did not say: refuse it too.
  if (errno == ERANGE && std::fabs(value) < 1.0) {
    throw UsageError(subject + " is not a normal number", command);
  }
  // The ERANGE left here is overflow: "1e999" gives infinity, while "1e-400" was refused above for
  // its size below 1.
  if (errno == ERANGE || !std::isfinite(value)) {
    throw UsageError(subject + " is out of range", command);
  }
  return value;
}

}  // namespace Rovikctl
