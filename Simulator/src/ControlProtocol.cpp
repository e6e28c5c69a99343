/*
 * Splits request lines into words, converts integers, byte strings and doubles to and from text,
 * and wraps results as replies. The functions share no state. Parsers throw std::invalid_argument
 * instead of returning a partial value, so a caller can turn a bad word into one ErrorReply.
 */
#include "ControlProtocol.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace RcmSim::Control {
namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  throw std::invalid_argument(std::string("not a hex digit: '") + c + "'");
}

constexpr char kDigits[] = "0123456789abcdef";

}  // namespace

std::vector<std::string> Words(const std::string& line) {
  std::vector<std::string> words;
  std::size_t at = 0;
  while (at < line.size()) {
    const std::size_t end = line.find(' ', at);
    const std::size_t stop = end == std::string::npos ? line.size() : end;
    // A run of spaces gives no empty word: at the second of two spaces, stop equals at and nothing
    // is pushed.
    if (stop > at) words.push_back(line.substr(at, stop - at));
    at = stop + 1;
  }
  return words;
}

std::string HexBytes(const std::vector<std::uint8_t>& bytes) {
  std::string text;
  for (const std::uint8_t byte : bytes) {
    text += kDigits[byte >> 4];
    text += kDigits[byte & 0x0F];
  }
  return text;
}

std::vector<std::uint8_t> ParseHexBytes(const std::string& text) {
  if (text.size() % 2 != 0) throw std::invalid_argument("odd number of hex digits: " + text);
  std::vector<std::uint8_t> bytes;
  for (std::size_t i = 0; i < text.size(); i += 2) {
    bytes.push_back(static_cast<std::uint8_t>(HexDigit(text[i]) * 16 + HexDigit(text[i + 1])));
  }
  return bytes;
}

std::string DoubleBits(double value) {
  std::uint64_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  std::string text(16, '0');
  // Filled from the last digit back, so the most significant digit comes first whatever the
  // machine's byte order: 1.0 gives 3ff0000000000000.
  for (std::size_t i = text.size(); i-- > 0; bits >>= 4) text[i] = kDigits[bits & 0x0F];
  return text;
}

double ParseDoubleBits(const std::string& text) {
  if (text.size() != 16) throw std::invalid_argument("not 16 hex digits: " + text);
  std::uint64_t bits = 0;
  for (const char c : text) bits = bits << 4 | static_cast<std::uint64_t>(HexDigit(c));
  double value = 0;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

long long ParseInteger(const std::string& text) {
  const char* begin = text.c_str();
  const char* digits = begin + (text.size() > 1 && text[0] == '-' ? 1 : 0);
  // strtoll would also accept leading blanks or a plus sign, so a digit must follow the optional
  // minus. This refuses empty text and a lone minus too.
  if (*digits < '0' || *digits > '9') throw std::invalid_argument("not a number: " + text);
  char* end = nullptr;
  // strtoll reports overflow through errno but does not clear it on success, so an old error would
  // look like a new one.
  errno = 0;
  const long long value = std::strtoll(begin, &end, 10);
  if (errno != 0 || *end != '\0') throw std::invalid_argument("not a number: " + text);
  return value;
}

std::string OkReply(const std::vector<std::string>& lines) {
  std::string reply = "ok " + std::to_string(lines.size()) + "\n";
  for (const std::string& line : lines) reply += line + "\n";
  return reply;
}

std::string ErrorReply(const std::string& message) {
  std::string reply = "error " + message;
  // A line break inside the message would end the reply early and leave its rest to be taken for
  // the next reply.
  for (char& c : reply) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return reply + "\n";
}

}  // namespace RcmSim::Control
