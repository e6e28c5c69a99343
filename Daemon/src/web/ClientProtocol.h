// What a WebSocket connection's protocol is, apart from the socket: the
// messages it makes of the client's and of the readings. Rosbridge's
// (Rosbridge.h) and Foxglove's (FoxgloveSession.h) are the two.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "web/Rosbridge.h"

namespace Rovikd::Web {

using Message = std::shared_ptr<const std::string>;

// A message for the clients, made once for all of them.
struct Publication {
  const std::string* topic = nullptr;  // one of the server's Topics
  Message json;                        // rosbridge's publish; null where rosbridge serves none
  Message cdr;                         // the message as ROS 2 puts it on the wire
  std::uint64_t stampNs = 0;           // when it was read, ns since the epoch
};

struct Outgoing {
  Message data;
  bool binary = false;
  bool reading = false;  // a reading, which a newer one replaces when the client is slow
};

// What one connection's protocol makes of its messages and of the readings.
class ClientProtocol {
 public:
  struct Outcome {
    std::optional<Twist> drive;    // a command for the core
    std::deque<Outgoing> replies;  // to send back
    std::string refusal;           // why it was refused, for the log; empty when taken
    bool atLimit = false;          // refused at the connection's limit, not for a mistake
  };
  virtual ~ClientProtocol() = default;
  // What the server says first.
  virtual std::deque<Outgoing> Opening() { return {}; }
  // One message from the client, `binary` or text, within the server's message limit.
  virtual Outcome Receive(std::string_view data, bool binary) = 0;
  // The message for this client of `publication` at `now`, if any.
  virtual std::optional<Outgoing> Deliver(const Publication& publication,
                                          std::chrono::steady_clock::time_point now) = 0;
};

// The subprotocol that asks for Foxglove's protocol; any other is rosbridge.
constexpr std::string_view kFoxgloveSubprotocol = "foxglove.websocket.v1";

}  // namespace Rovikd::Web
