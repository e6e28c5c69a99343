// The web front end: the console page at / and a rosbridge v2 WebSocket at
// /ws (see Rosbridge.h) on one port, with Boost.Beast. Loopback unless told
// otherwise, and then only with the token; Host and Origin checked on every
// request (WebAccess.h); at most 16 connections and 64 KiB a message. The
// wheels stop when the connection that drove them last closes.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "FrontEnd.h"
#include "Log.h"
#include "RobotCore.h"
#include "sensors/SensorFeed.h"

namespace Rovikd {

struct WebSettings {
  std::string address = "127.0.0.1";  // IPv4
  std::uint16_t port = 0;             // 0: any free port
  std::optional<std::string> token;   // none: a random one off loopback
  bool ipv6Loopback = false;          // also serve ::1 on the same port
};

// Serves `robot` (which outlives it) until Stop(); throws FrontEndFailure
// when it cannot listen. Describe() names the URL, token included. With a
// sensor reader in `sensors`, its topics too (ir/raw, ir/N, see SensorMessages.h).
std::unique_ptr<FrontEnd> StartWebFrontEnd(RobotCore& robot, Log& log, const WebSettings& settings,
                                           const SensorFeed& sensors = {});

}  // namespace Rovikd
