// The web front end: the console page at / and a WebSocket at /ws (and /)
// speaking rosbridge v2 (Rosbridge.h) or Foxglove's protocol
// (FoxgloveSession.h) on one port, with Boost.Beast, over TLS when given a
// certificate. Loopback unless told
// otherwise, and then only with the token; Host and Origin checked on every
// request (WebAccess.h); at most 16 connections and 64 KiB a message. The
// wheels stop when the connection that drove them last closes.
#pragma once

#include <cstddef>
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
  // Both, or neither: https and wss with this certificate chain and key (PEM files).
  std::optional<std::string> certificateFile, keyFile;
  std::size_t sendBufferBytes = 1024 * 1024;  // each client's unsent messages, at most
};

// Why the certificate and key of `settings` cannot serve TLS (a file that
// does not load, a key that is not the certificate's); none when they can,
// or when none is given.
std::optional<std::string> CertificateProblem(const WebSettings& settings);

// Serves `robot` (which outlives it) until Stop(); throws FrontEndFailure
// when it cannot listen or the certificate or key does not load. Describe() names the URL, token
// included. With a sensor reader in `sensors`, its topics too (ir/raw, ir/N, see
// SensorMessages.h).
std::unique_ptr<FrontEnd> StartWebFrontEnd(RobotCore& robot, Log& log, const WebSettings& settings,
                                           const SensorFeed& sensors = {});

}  // namespace Rovikd
