/*
 * Builds the gateway on the first State() call and hands that same object to later callers.
 */
#include "Gateway.h"

#include <chrono>

namespace RovikDriveMex {
namespace {

std::uint64_t FirstId() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(now).count();
  // A clock at or before its epoch gives 1, so ids stay positive.
  return micros > 0 ? static_cast<std::uint64_t>(micros) : 1;
}

}  // namespace

Gateway::Gateway() : nextId(FirstId()) {}

Gateway& State() {
  static Gateway gateway;
  return gateway;
}

}  // namespace RovikDriveMex
