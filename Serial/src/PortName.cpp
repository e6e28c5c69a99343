#include "PortName.h"

#include <climits>
#include <cstring>
#include <iostream>

namespace RovikSerialWrapper {

namespace {

bool StartsWithCom(const char* name) { return std::strncmp(name, "COM", 3) == 0; }

}  // namespace

bool CheckPortName(const char* name) {
  // No name at all names no device.
  if (name == nullptr) {
    std::cout << "Error opening COM Port!" << std::endl;
    return false;
  }
  if (!StartsWithCom(name)) return true;
  const char* digits = name + 3;
  bool valid = *digits != '\0';
  for (const char* p = digits; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') valid = false;
  }
  if (!valid) {
    std::cout << "Port specification incorrect: \"" << name
              << "\" is not a valid COM port identifier." << std::endl;
    std::cout << "Identifier must be of the form: \"COM#\", where # is an integer." << std::endl;
  }
  return valid;
}

std::optional<unsigned long long> ComNumber(const char* name) {
  if (name == nullptr || !StartsWithCom(name) || name[3] == '\0') return std::nullopt;
  unsigned long long number = 0;
  for (const char* p = name + 3; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') return std::nullopt;
    const unsigned digit = static_cast<unsigned>(*p - '0');
    number = number > (ULLONG_MAX - digit) / 10 ? ULLONG_MAX : number * 10 + digit;
  }
  return number;
}

}  // namespace RovikSerialWrapper
