// Foxglove's WebSocket protocol (subprotocol foxglove.websocket.v1) for one
// connection, apart from the socket: what Foxglove and Lichtblick need to
// show the robot and drive it.
//   out: serverInfo (capability clientPublish); advertise of T/odom, T/tf,
//        T/diagnostics and those AddChannel names (the sensor board's) with
//        ros2msg schemas and cdr encoding; message data
//        (binary opcode 1) for each subscription, the ROS 2 CDR as it is on
//        the wire; status for what is refused.
//   in:  subscribe, unsubscribe; advertise and unadvertise of T/cmd_vel
//        (geometry_msgs/msg/Twist or TwistStamped, cdr); client message data (binary opcode 1)
//        on an advertised channel, which drives the robot.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>

#include "web/ClientProtocol.h"

namespace Rovikd::Web {

class FoxgloveSession final : public ClientProtocol {
 public:
  // Subscriptions and advertised channels a connection may hold, each.
  static constexpr std::size_t kMaxSubscriptions = 16;
  static constexpr std::size_t kMaxClientChannels = 16;

  explicit FoxgloveSession(Topics names);

  // Serves `topic` of `type` (one MessageDefinitions.h names) too; before Opening().
  void AddChannel(const std::string& topic, std::string_view type);

  std::deque<Outgoing> Opening() override;
  Outcome Receive(std::string_view data, bool binary) override;
  std::optional<Outgoing> Deliver(const Publication& publication,
                                  std::chrono::steady_clock::time_point now) override;

 private:
  struct ClientChannel {
    std::string schemaName;
  };
  struct ServerChannel {
    std::string topic;
    std::string_view type;
  };
  Outcome ReceiveText(std::string_view text);
  Outcome ReceiveBinary(std::string_view data);
  const std::string* ChannelTopic(std::uint32_t channel) const;

  Topics topics;
  std::map<std::uint32_t, ServerChannel> channels;        // fixed for the connection's life
  std::map<std::uint32_t, std::uint32_t> subscriptions;   // subscription id -> channel id
  std::map<std::uint32_t, ClientChannel> clientChannels;  // by the client's channel id
};

// A status of level error (2) with `message`.
std::string FoxgloveStatus(const std::string& message);

}  // namespace Rovikd::Web
