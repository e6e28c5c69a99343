/*
 * Parses the colon-separated text that describes one simulated board. The text is split into
 * fields, the first four are converted strictly, and the rest are read as options. The result is
 * built in a local board and handed over only when everything was accepted, so on failure the
 * caller's board keeps its value and `error` names the bad field.
 */
#include "SensorBoardSim/BoardArgument.h"

#include <cctype>
#include <vector>

namespace SensorBoardSim {

namespace {

// Keeps empty fields: "0::1" gives "0", "" and "1", and an empty text gives one empty field.
std::vector<std::string> SplitFields(const std::string& text) {
  std::vector<std::string> fields;
  std::size_t start = 0;
  for (;;) {
    const std::size_t colon = text.find(':', start);
    fields.push_back(text.substr(start, colon == std::string::npos ? colon : colon - start));
    if (colon == std::string::npos) {
      return fields;
    }
    start = colon + 1;
  }
}

// Gives 0 to 15, or -1 for anything else. The cast is needed because tolower is undefined for
// negative char values.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  const int lower = std::tolower(static_cast<unsigned char>(c));
  return lower >= 'a' && lower <= 'f' ? lower - 'a' + 10 : -1;
}

bool ParseNumber(const std::string& text, unsigned base, unsigned long limit,
                 unsigned long& number) {
  // Eight digits are at most FFFFFFFF, which fits 32 bits, so the sum below cannot overflow before
  // the limit is checked.
  if (text.empty() || text.size() > 8) {
    return false;
  }
  number = 0;
  for (const char c : text) {
    const int digit = HexDigit(c);
    // HexDigit also knows letters, so this refuses "A" in base 10, where its value 10 is not below
    // the base. Signs, spaces and "0x" fail as well.
    if (digit < 0 || static_cast<unsigned>(digit) >= base) {
      return false;
    }
    // "0302" in base 16 goes through 0, 3, 48 and 770.
    number = number * base + static_cast<unsigned long>(digit);
  }
  return number <= limit;
}

// Two digits make a byte, so "010A80FF00" gives five. An empty text is accepted and gives no
// bytes, which describes a board without a report.
bool ParseBytes(const std::string& text, std::vector<std::uint8_t>& bytes) {
  if (text.size() % 2 != 0) {
    return false;
  }
  bytes.clear();
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const int high = HexDigit(text[i]);
    const int low = HexDigit(text[i + 1]);
    if (high < 0 || low < 0) {
      return false;
    }
    bytes.push_back(static_cast<std::uint8_t>(high * 16 + low));
  }
  return true;
}

}  // namespace

bool ParseBoardArgument(const std::string& text, SimulatedBoard& board, std::string& error) {
  const std::vector<std::string> fields = SplitFields(text);
  if (fields.size() < 4) {
    error = "expected INDEX:VENDOR:PRODUCT:REPORT[:OPTION]..., got \"" + text + "\"";
    return false;
  }
  SimulatedBoard parsed;
  unsigned long number = 0;
  if (!ParseNumber(fields[0], 10, 0xFFFFFFFFul, number)) {
    error = "bad index \"" + fields[0] + "\"";
    return false;
  }
  parsed.index = static_cast<unsigned>(number);
  if (!ParseNumber(fields[1], 16, 0xFFFF, number)) {
    error = "bad vendor number \"" + fields[1] + "\" (hexadecimal, at most FFFF)";
    return false;
  }
  parsed.vendorId = static_cast<std::uint16_t>(number);
  if (!ParseNumber(fields[2], 16, 0xFFFF, number)) {
    error = "bad product number \"" + fields[2] + "\" (hexadecimal, at most FFFF)";
    return false;
  }
  parsed.productId = static_cast<std::uint16_t>(number);
  if (!ParseBytes(fields[3], parsed.report)) {
    error = "bad report \"" + fields[3] + "\" (hexadecimal bytes)";
    return false;
  }
  // There is one fault field, so the last fault option given wins; "unnumbered" combines with any
  // of them. A trailing colon makes an empty option, which is refused as unknown.
  for (std::size_t i = 4; i < fields.size(); ++i) {
    const std::string& option = fields[i];
    if (option == "unnumbered") {
      parsed.numberedReports = false;
    } else if (option == "no-device-name") {
      parsed.fault = BoardFault::kNoDeviceName;
    } else if (option == "unopenable") {
      parsed.fault = BoardFault::kCannotOpen;
    } else if (option == "no-attributes") {
      parsed.fault = BoardFault::kNoAttributes;
    } else if (option == "read-fails") {
      parsed.fault = BoardFault::kReadFails;
    } else if (option == "silent") {
      parsed.fault = BoardFault::kSilent;
    } else {
      error = "unknown option \"" + option + "\"";
      return false;
    }
  }
  board = parsed;
  return true;
}

}  // namespace SensorBoardSim
