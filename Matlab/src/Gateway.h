// What every entry of the gateway shares: the robots the interpreter opened
// and the lines they print. The class's hot methods are plug-ins of their own
// beside the generic RovikDriveMex, and the interpreter loads each plug-in
// apart, so this state lives in a small shared library that all of them link.
#pragma once

#include <RovikDrive/RCMotion.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>

#include "LineQueue.h"

#if defined(_WIN32)
#if defined(ROVIKDRIVE_GATEWAY_BUILDING)
#define ROVIKDRIVE_GATEWAY_API __declspec(dllexport)
#else
#define ROVIKDRIVE_GATEWAY_API __declspec(dllimport)
#endif
#else
#define ROVIKDRIVE_GATEWAY_API __attribute__((visibility("default")))
#endif

namespace RovikDriveMex {

constexpr std::size_t kLinesKept = 10000;  // lines queued between two calls

struct Robot {
  std::uint32_t replyTimeoutMs;
  std::unique_ptr<RovikSerialWrapper::RCMotion> motion;
};

struct Gateway {
  Gateway();

  // Declared first so that it outlives the robots, which print into it.
  LineQueue lines{kLinesKept};
  std::map<std::uint64_t, Robot> robots;
  // Ids are never reused, not even after the gateway was unloaded and loaded
  // again: each load starts at the clock's microseconds, later than any id an
  // earlier load gave out (each open takes longer than a microsecond), so an id
  // below nextId that is not open belongs to a robot already closed.
  std::uint64_t nextId;
};

// The one gateway of the process; only the interpreter's thread uses it.
ROVIKDRIVE_GATEWAY_API Gateway& State();

}  // namespace RovikDriveMex
