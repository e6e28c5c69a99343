/*
 * Turns one line of text into a FaultCommand or into the reason it is none. ParseFaultCommand
 * splits the line into words, finds the verb's shape, checks the number of arguments and then
 * reads the numbers, so the first problem met is the one reported. All numbers pass through
 * Millionths, which works in integers, so decimals such as 0.1 are held exactly and range checks
 * are not blurred by rounding. SecondsText goes the other way, from a duration to text.
 */
#include "FaultCommand.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace RcmSim {
namespace {

constexpr const char* kCommands =
    "commands: silent SECONDS, late MS SECONDS, garble FRACTION SECONDS, hangup, vanish SECONDS";
constexpr std::int64_t kMillionths = 1000000;

// The words are views into the line and last only as long as its characters do. Runs of blanks
// count as one gap, so "late  200 10" gives three words; the last word ends at the line's size
// when no blank follows.
std::vector<std::string_view> Words(std::string_view line) {
  std::vector<std::string_view> words;
  std::size_t at = 0;
  while (at < line.size()) {
    const std::size_t start = line.find_first_not_of(" \t", at);
    if (start == std::string_view::npos) break;
    const std::size_t end = std::min(line.find_first_of(" \t", start), line.size());
    words.push_back(line.substr(start, end - start));
    at = end;
  }
  return words;
}

// "12" or "12.5": digits, then at most 6 decimals, in millionths; nothing past `most`.
std::optional<std::int64_t> Millionths(std::string_view text, std::int64_t most) {
  const std::size_t point = text.find('.');
  const std::string_view whole = text.substr(0, point);
  const std::string_view decimals =
      point == std::string_view::npos ? std::string_view() : text.substr(point + 1);
  // Refuses "", ".5" and "5.". Twelve digits times a million stay below 10^18, so the arithmetic
  // below cannot overflow 64 bits.
  if (whole.empty() || whole.size() > 12 || decimals.size() > 6 ||
      (point != std::string_view::npos && decimals.empty())) {
    return std::nullopt;
  }
  std::int64_t value = 0;
  for (const char digit : whole) {
    // Signs, exponents and a second point fail here too, so a negative value cannot get through.
    if (digit < '0' || digit > '9') return std::nullopt;
    value = value * 10 + (digit - '0');
  }
  std::int64_t fraction = 0;
  std::int64_t scale = kMillionths;
  for (const char digit : decimals) {
    if (digit < '0' || digit > '9') return std::nullopt;
    // The first decimal counts 100000 millionths, the second 10000: "0.25" gives 200000 + 50000 =
    // 250000.
    scale /= 10;
    fraction += (digit - '0') * scale;
  }
  value = value * kMillionths + fraction;
  if (value > most) return std::nullopt;
  return value;
}

std::string Quoted(std::string_view word) { return "'" + std::string(word) + "'"; }

std::string BadSeconds(std::string_view word) {
  return "SECONDS is a time in seconds up to " +
         std::to_string(std::chrono::duration_cast<std::chrono::seconds>(kLongestFault).count()) +
         ", such as 2 or 0.5, not " + Quoted(word);
}

}  // namespace

std::optional<FaultDuration> ParseSeconds(std::string_view text) {
  // A millionth of a second is FaultDuration's own unit, so the bound and the result need no
  // conversion.
  const auto value = Millionths(text, kLongestFault.count());
  if (!value) return std::nullopt;
  return FaultDuration(*value);
}

std::string SecondsText(FaultDuration duration) {
  std::string text = std::to_string(duration.count() / kMillionths);
  std::int64_t rest = duration.count() % kMillionths;
  if (rest != 0) {
    // The added million keeps the leading zeros: a rest of 1 becomes "1000001", then "000001"; a
    // rest of 500000 becomes "500000", then "5" once the trailing zeros go. As rest is not 0, a
    // digit remains.
    std::string decimals = std::to_string(kMillionths + rest).substr(1);
    decimals.erase(decimals.find_last_not_of('0') + 1);
    text += "." + decimals;
  }
  return text + " s";
}

ParsedFaultCommand ParseFaultCommand(std::string_view line) {
  const std::vector<std::string_view> words = Words(line);
  if (words.empty()) return {std::nullopt, std::string("empty line; ") + kCommands};
  const std::string_view verb = words[0];
  const std::size_t arguments = words.size() - 1;
  FaultCommand command;
  // Handled ahead of the table because it has no time to read; its lasting stays 0.
  if (verb == "hangup") {
    if (arguments != 0) return {std::nullopt, "hangup takes nothing"};
    command.kind = FaultCommand::Kind::kHangUp;
    return {command, ""};
  }

  struct Shape {
    std::string_view verb;
    FaultCommand::Kind kind;
    const char* usage;
  };
  static constexpr Shape kShapes[] = {
      {"silent", FaultCommand::Kind::kSilent, "silent takes SECONDS, such as 'silent 2.5'"},
      {"late", FaultCommand::Kind::kLate, "late takes MS SECONDS, such as 'late 200 10'"},
      {"garble", FaultCommand::Kind::kGarble,
       "garble takes FRACTION SECONDS, such as 'garble 0.25 10'"},
      {"vanish", FaultCommand::Kind::kVanish, "vanish takes SECONDS, such as 'vanish 3'"},
  };
  const Shape* shape = nullptr;
  for (const Shape& candidate : kShapes) {
    if (candidate.verb == verb) shape = &candidate;
  }
  if (shape == nullptr) return {std::nullopt, "unknown command " + Quoted(verb) + "; " + kCommands};
  const bool hasValue =
      shape->kind == FaultCommand::Kind::kLate || shape->kind == FaultCommand::Kind::kGarble;
  // Checked before words[1] is used: late and garble take two arguments, silent and vanish one.
  if (arguments != (hasValue ? 2u : 1u)) return {std::nullopt, shape->usage};
  command.kind = shape->kind;

  // SECONDS is the last word for every verb in the table, while late and garble have their own
  // value in words[1].
  const std::string_view secondsWord = words.back();
  const auto lasting = ParseSeconds(secondsWord);
  if (!lasting) return {std::nullopt, BadSeconds(secondsWord)};
  command.lasting = *lasting;
  if (shape->kind == FaultCommand::Kind::kLate) {
    // Whole milliseconds: no decimal point.
    const auto late = words[1].find('.') == std::string_view::npos
                          ? Millionths(words[1], kLatestReply.count() * kMillionths)
                          : std::nullopt;
    if (!late) {
      return {std::nullopt, "MS is whole milliseconds up to " +
                                std::to_string(kLatestReply.count()) + ", not " + Quoted(words[1])};
    }
    // Back from millionths to whole units: "200" was read as 200000000 and gives 200 ms.
    command.lateBy = std::chrono::milliseconds(*late / kMillionths);
  } else if (shape->kind == FaultCommand::Kind::kGarble) {
    // The bound of one million millionths is the share 1, so "1" passes and "1.000001" does not.
    const auto share = Millionths(words[1], kMillionths);
    if (!share) {
      return {std::nullopt,
              "FRACTION is a share from 0 to 1, such as 0.25, not " + Quoted(words[1])};
    }
    command.fraction = static_cast<double>(*share) / kMillionths;
  }
  return {command, ""};
}

}  // namespace RcmSim
