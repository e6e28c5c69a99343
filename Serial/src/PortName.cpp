/*
 * Splits port names in two kinds: those starting with upper-case "COM", which need digits after
 * it, and others such as "com3" or a device path, which pass as they are. ComNumber makes its own
 * checks, so it needs no earlier CheckPortName.
 */
#include "PortName.h"

#include <climits>
#include <cstring>
#include <string>

namespace RovikSerialWrapper {

namespace {

bool StartsWithCom(const char* name) { return std::strncmp(name, "COM", 3) == 0; }

}  // namespace

bool CheckPortName(const char* name, const Printer& printer) {
  // No name at all names no device.
  if (name == nullptr) {
    printer.Line("Error opening COM Port!");
    return false;
  }
  if (!StartsWithCom(name)) return true;
  const char* digits = name + 3;
  bool valid = *digits != '\0';
  for (const char* p = digits; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') valid = false;
  }
  if (!valid) {
    printer.Line(std::string("Port specification incorrect: \"") + name +
                 "\" is not a valid COM port identifier.");
    printer.Line("Identifier must be of the form: \"COM#\", where # is an integer.");
  }
  return valid;
}

std::optional<unsigned long long> ComNumber(const char* name) {
  if (name == nullptr || !StartsWithCom(name) || name[3] == '\0') return std::nullopt;
  unsigned long long number = 0;
  for (const char* p = name + 3; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') return std::nullopt;
    const unsigned digit = static_cast<unsigned>(*p - '0');
    // The test comes before the multiplication because unsigned overflow would wrap to a small,
    // wrong port number. Once at ULLONG_MAX the value stays there for the digits that follow.
    number = number > (ULLONG_MAX - digit) / 10 ? ULLONG_MAX : number * 10 + digit;
  }
  return number;
}

}  // namespace RovikSerialWrapper
