/*
 * Orders port names for display and extracts a USB vendor and product pair, working on strings
 * alone with no shared state. ComPortLess ranks by the parsed COM number before it looks at bytes,
 * while NaturalLess walks both names together, taking each pair of digit runs as one step.
 */
#include "PortList.h"

#include <algorithm>
#include <cctype>
#include <optional>

#include "PortName.h"

namespace RovikSerialWrapper {

namespace {

bool IsDigit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }

// The number of COM<n> for n from 1; COM0 names no port of its own.
std::optional<unsigned long long> PortNumber(const std::string& name) {
  const std::optional<unsigned long long> number = ComNumber(name.c_str());
  if (!number || *number == 0) return std::nullopt;
  return number;
}

}  // namespace

bool NaturalLess(const std::string& a, const std::string& b) {
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < a.size() && j < b.size()) {
    if (IsDigit(a[i]) && IsDigit(b[j])) {
      std::size_t aEnd = i;
      std::size_t bEnd = j;
      while (aEnd < a.size() && IsDigit(a[aEnd])) ++aEnd;
      while (bEnd < b.size() && IsDigit(b[bEnd])) ++bEnd;
      std::string aNumber = a.substr(i, aEnd - i);
      std::string bNumber = b.substr(j, bEnd - j);
      // Leading zeros go but one digit stays: "007" becomes "7" and "000" becomes "0".
      aNumber.erase(0, std::min(aNumber.find_first_not_of('0'), aNumber.size() - 1));
      bNumber.erase(0, std::min(bNumber.find_first_not_of('0'), bNumber.size() - 1));
      // Without leading zeros the longer number is the larger, so nothing is converted and no
      // length overflows.
      if (aNumber.size() != bNumber.size()) return aNumber.size() < bNumber.size();
      if (aNumber != bNumber) return aNumber < bNumber;
      i = aEnd;
      j = bEnd;
    } else {
      if (a[i] != b[j]) return a[i] < b[j];
      ++i;
      ++j;
    }
  }
  // At least one name has run out: ttyS comes before ttyS0. Comparing what is left, not whole
  // lengths, keeps ttyS02 and ttyS2 tied.
  return a.size() - i < b.size() - j;
}

bool ComPortLess(const std::string& a, const std::string& b) {
  const std::optional<unsigned long long> first = PortNumber(a);
  const std::optional<unsigned long long> second = PortNumber(b);
  if (first.has_value() != second.has_value()) return first.has_value();
  if (first && *first != *second) return *first < *second;
  // Equal numbers still need an order, so bytes put COM01 before COM1.
  return a < b;
}

std::string UsbIdentity(const std::string& hardwareId) {
  std::string upper = hardwareId;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const std::size_t vendor = upper.find("VID_");
  const std::size_t product = upper.find("PID_");
  if (vendor == std::string::npos || product == std::string::npos) return {};
  const std::string vendorId = upper.substr(vendor + 4, 4);
  const std::string productId = upper.substr(product + 4, 4);
  // A name ending in PID_60 gives only two characters here and is refused.
  for (const std::string* id : {&vendorId, &productId}) {
    if (id->size() != 4 || !std::all_of(id->begin(), id->end(), [](char c) {
          return std::isxdigit(static_cast<unsigned char>(c)) != 0;
        })) {
      return {};
    }
  }
  std::string identity = vendorId + ":" + productId;
  for (char& c : identity) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return identity;
}

}  // namespace RovikSerialWrapper
