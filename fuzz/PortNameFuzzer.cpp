// The port-name check on any text: CheckPortName and ComNumber must agree with
// the rule written out here, and the refusal must be the two lines exactly.
// Nothing is ever opened: the names go no further than the check.
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <string>

#include "PortName.h"

namespace {

const char kRefusalTail[] =
    "\" is not a valid COM port identifier.\n"
    "Identifier must be of the form: \"COM#\", where # is an integer.\n";

// The number the digits spell, saturated at the largest unsigned long long.
unsigned long long Saturated(const std::string& digits) {
  const std::string largest = std::to_string(ULLONG_MAX);
  const std::size_t first = digits.find_first_not_of('0');
  if (first == std::string::npos) return 0;
  const std::string significant = digits.substr(first);
  if (significant.size() > largest.size() ||
      (significant.size() == largest.size() && significant > largest)) {
    return ULLONG_MAX;
  }
  return std::stoull(significant);
}

void Check(bool condition, const char* what, const std::string& name) {
  if (condition) return;
  std::cerr << what << " for the name \"" << name << "\"\n";
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The driver takes a C string: it ends at the first NUL.
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const std::string name = bytes.substr(0, bytes.find('\0'));
  const bool startsWithCom = name.compare(0, 3, "COM") == 0;
  const std::string rest = startsWithCom ? name.substr(3) : std::string();
  const bool digitsOnly =
      startsWithCom && !rest.empty() && rest.find_first_not_of("0123456789") == std::string::npos;

  std::string said;
  const RovikSerialWrapper::Printer collect{
      [](const char* line, void* into) { *static_cast<std::string*>(into) += line; }, &said};
  const bool accepted = RovikSerialWrapper::CheckPortName(name.c_str(), collect);
  const auto number = RovikSerialWrapper::ComNumber(name.c_str());

  Check(accepted == (!startsWithCom || digitsOnly), "CheckPortName decided wrongly", name);
  const std::string refusal = "Port specification incorrect: \"" + name + kRefusalTail;
  Check(said == (accepted ? "" : refusal), "CheckPortName printed other lines", name);
  Check(number.has_value() == digitsOnly, "ComNumber took the wrong names", name);
  if (number) Check(*number == Saturated(rest), "ComNumber read the digits wrongly", name);
  return 0;
}
