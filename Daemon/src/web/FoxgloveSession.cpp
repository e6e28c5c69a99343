/*
 * Speaks Foxglove's WebSocket protocol for one connection, keeping what the client has subscribed
 * to and advertised. The constructor and AddChannel fill the channel table, which Opening then
 * announces, so channels must be added before it is called. Receive hands a message to
 * ReceiveText, which changes the subscriptions and client channels, or to ReceiveBinary, which
 * uses those channels to decode a drive command. The checks throw Refused, which Receive turns
 * into a logged reason and a status reply. Deliver looks a reading's topic up among the
 * subscriptions and frames its CDR bytes for the client.
 */
#include "web/FoxgloveSession.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <nlohmann/json.hpp>

#include "Log.h"
#include "web/CdrMessages.h"
#include "web/MessageDefinitions.h"

namespace Rovikd::Web {

namespace {

using nlohmann::json;

// Thrown by the checks below and caught in Receive, so that a bad field deep in a message needs no
// error path of its own. It is not a std::exception, so a handler for those would miss it.
struct Refused {
  std::string reason;
};

// The robot's channels; those added follow them.
enum Channel : std::uint32_t { kOdomChannel = 1, kTfChannel = 2, kDiagnosticsChannel = 3 };

constexpr std::uint8_t kMessageData = 1;  // the binary opcode, both ways

// Strict on purpose of the checks' callers: a misspelt field is reported by name and not silently
// ignored.
void OnlyFields(const json& object, std::initializer_list<const char*> known,
                const std::string& where) {
  for (const auto& item : object.items()) {
    if (std::none_of(known.begin(), known.end(), [&](const char* k) { return item.key() == k; })) {
      throw Refused{"unknown field '" + item.key() + "' in " + where};
    }
  }
}

// The result refers into `object`, so it must not outlive the parsed request.
const json& Field(const json& object, const char* field, const std::string& where) {
  const auto found = object.find(field);
  if (found == object.end()) throw Refused{where + " needs a '" + field + "' field"};
  return *found;
}

std::string Text(const json& object, const char* field, const std::string& where) {
  const json& value = Field(object, field, where);
  if (!value.is_string())
    throw Refused{std::string("'") + field + "' of " + where + " must be a string"};
  return value.get<std::string>();
}

std::uint32_t Id(const json& value, const std::string& what) {
  // nlohmann::json stores a non-negative whole number as unsigned, so -1, 1.0 and "1" all fail the
  // first test. The size is compared in 64 bits, before the narrowing below could turn 4294967296
  // into 0.
  if (!value.is_number_unsigned() || value.get<std::uint64_t>() > UINT32_MAX) {
    throw Refused{what + " must be a whole number from 0 to 4294967295"};
  }
  return value.get<std::uint32_t>();
}

const json& Array(const json& object, const char* field, const std::string& where) {
  const json& value = Field(object, field, where);
  if (!value.is_array())
    throw Refused{std::string("'") + field + "' of " + where + " must be an array"};
  // A bound on the work one message asks for.
  if (value.size() > 64)
    throw Refused{std::string("'") + field + "' of " + where + " has over 64 entries"};
  return value;
}

// Bytes that are not UTF-8 are replaced. The default handler would throw a json exception, which
// Receive does not catch.
std::string Dump(const json& message) {
  return message.dump(-1, ' ', false, json::error_handler_t::replace);
}

// Both flags are false: a text frame, and not a reading, so a newer one does not take its place
// for a slow client.
Outgoing Text(std::string text) {
  return {std::make_shared<const std::string>(std::move(text)), false, false};
}

}  // namespace

std::string FoxgloveStatus(const std::string& message) {
  return Dump({{"op", "status"}, {"level", 2}, {"message", message}});
}

FoxgloveSession::FoxgloveSession(Topics names) : topics(std::move(names)) {
  channels[kOdomChannel] = {topics.odom, kOdometryType};
  // With --no-tf another node publishes the transform.
  if (topics.ros.tf) channels[kTfChannel] = {topics.tf, kTfType};
  channels[kDiagnosticsChannel] = {topics.diagnostics, kDiagnosticsType};
}

void FoxgloveSession::AddChannel(const std::string& topic, std::string_view type) {
  // Added channels take the next id after the highest, so the first gets 4 and the second 5.
  // rbegin() is valid because the constructor has put in odometry and diagnostics. `type` is kept
  // as a view, so its text must outlive the session.
  const std::uint32_t id = std::max<std::uint32_t>(kDiagnosticsChannel, channels.rbegin()->first);
  channels[id + 1] = {topic, type};
}

std::deque<Outgoing> FoxgloveSession::Opening() {
  const json info = {{"op", "serverInfo"},
                     {"name", "rovikd"},
                     {"capabilities", {"clientPublish"}},
                     {"supportedEncodings", {"cdr"}},
                     {"metadata", json::object()}};
  json advertised = json::array();
  for (const auto& [id, channel] : channels) {
    advertised.push_back({{"id", id},
                          {"topic", channel.topic},
                          {"encoding", "cdr"},
                          {"schemaName", channel.type},
                          {"schema", FullDefinition(channel.type)},
                          {"schemaEncoding", "ros2msg"}});
  }
  // The client learns the channel ids from the second message; its subscriptions name them as
  // channelId.
  return {Text(Dump(info)), Text(Dump({{"op", "advertise"}, {"channels", advertised}}))};
}

ClientProtocol::Outcome FoxgloveSession::Receive(std::string_view data, bool binary) {
  Outcome outcome;
  try {
    outcome = binary ? ReceiveBinary(data) : ReceiveText(data);
  } catch (const Refused& refused) {
    outcome.refusal = refused.reason;
  }
  // Covers both kinds of refusal: a thrown one, where `outcome` is still empty and so drives
  // nothing, and one returned with atLimit set.
  if (!outcome.refusal.empty()) outcome.replies.push_back(Text(FoxgloveStatus(outcome.refusal)));
  return outcome;
}

// The entries of a list take effect one by one. If the third is refused, the first two stand and
// the rest are not looked at.
ClientProtocol::Outcome FoxgloveSession::ReceiveText(std::string_view text) {
  json request;
  try {
    request = json::parse(text.begin(), text.end());
  } catch (const json::out_of_range&) {
    // Reached by a number such as 1e999. out_of_range derives from json::exception, so its handler
    // must stay ahead of the general one.
    throw Refused{"a number out of range: rovikd takes numbers a double holds"};
  } catch (const json::exception&) {
    throw Refused{"not JSON: Foxglove's protocol wants one JSON object a text message"};
  }
  if (!request.is_object()) throw Refused{"not a JSON object: the protocol wants {\"op\": ...}"};
  const std::string op = Text(request, "op", "a message");
  Outcome outcome;
  if (op == "subscribe") {
    OnlyFields(request, {"op", "subscriptions"}, op);
    for (const json& entry : Array(request, "subscriptions", op)) {
      if (!entry.is_object()) throw Refused{"each subscription must be {\"id\", \"channelId\"}"};
      OnlyFields(entry, {"id", "channelId"}, "a subscription");
      const std::uint32_t id = Id(Field(entry, "id", "a subscription"), "a subscription's id");
      const std::uint32_t channel =
          Id(Field(entry, "channelId", "a subscription"), "a subscription's channelId");
      // Deliver relies on this check: it dereferences the topic of a subscribed channel without
      // testing for null.
      if (ChannelTopic(channel) == nullptr) {
        throw Refused{"channel " + std::to_string(channel) +
                      " is not one of those rovikd advertised"};
      }
      if (subscriptions.count(id) != 0) {
        throw Refused{"subscription " + std::to_string(id) + " is taken already"};
      }
      // One subscription a channel, which lets Deliver stop at the first match. The map is keyed
      // by subscription id, so the channel has to be searched for.
      for (const auto& [other, subscribed] : subscriptions) {
        if (subscribed == channel) {
          throw Refused{"channel " + std::to_string(channel) + " is subscribed already, as " +
                        std::to_string(other)};
        }
      }
      if (subscriptions.size() >= kMaxSubscriptions) {
        // Returned and not thrown, because Refused carries a reason but no atLimit.
        outcome.refusal =
            Format("too many subscriptions on this connection (at most %zu)", kMaxSubscriptions);
        outcome.atLimit = true;
        return outcome;
      }
      subscriptions[id] = channel;
    }
    return outcome;
  }
  if (op == "unsubscribe") {
    OnlyFields(request, {"op", "subscriptionIds"}, op);
    for (const json& entry : Array(request, "subscriptionIds", op)) {
      const std::uint32_t id = Id(entry, "a subscription id");
      if (subscriptions.erase(id) == 0) {
        throw Refused{"subscription " + std::to_string(id) + " is not there"};
      }
    }
    return outcome;
  }
  if (op == "advertise") {
    OnlyFields(request, {"op", "channels"}, op);
    for (const json& entry : Array(request, "channels", op)) {
      if (!entry.is_object()) throw Refused{"each channel must be an object"};
      OnlyFields(entry, {"id", "topic", "encoding", "schemaName", "schema", "schemaEncoding"},
                 "a channel");
      const std::uint32_t id = Id(Field(entry, "id", "a channel"), "a channel's id");
      const std::string topic = Text(entry, "topic", "a channel");
      const std::string encoding = Text(entry, "encoding", "a channel");
      const std::string schemaName = Text(entry, "schemaName", "a channel");
      // These two are optional and only checked to be strings. The values are dropped, since
      // schemaName decides how the data is read.
      if (entry.contains("schema")) Text(entry, "schema", "a channel");
      if (entry.contains("schemaEncoding")) Text(entry, "schemaEncoding", "a channel");
      if (topic != topics.cmdVel) {
        throw Refused{"rovikd takes messages on " + topics.cmdVel + " only, not on " + topic};
      }
      if (encoding != "cdr") throw Refused{topics.cmdVel + " takes encoding cdr, not " + encoding};
      // Checked here so that ReceiveBinary, when it gets no command, can put it down to the data
      // and not to the type.
      if (!IsCommandType(schemaName)) {
        throw Refused{topics.cmdVel + " is " + std::string(kTwistType) + " or " +
                      std::string(kTwistStampedType) + ", not " + schemaName};
      }
      // An id already in use passes even with 16 channels held, because it replaces its entry and
      // adds none.
      if (clientChannels.count(id) == 0 && clientChannels.size() >= kMaxClientChannels) {
        outcome.refusal =
            Format("too many channels on this connection (at most %zu)", kMaxClientChannels);
        outcome.atLimit = true;
        return outcome;
      }
      clientChannels[id] = {schemaName};
    }
    return outcome;
  }
  if (op == "unadvertise") {
    OnlyFields(request, {"op", "channelIds"}, op);
    for (const json& entry : Array(request, "channelIds", op)) {
      const std::uint32_t id = Id(entry, "a channel id");
      if (clientChannels.erase(id) == 0) {
        throw Refused{"channel " + std::to_string(id) + " was not advertised"};
      }
    }
    return outcome;
  }
  throw Refused{"unknown op '" + op +
                "': rovikd serves subscribe, unsubscribe, advertise and unadvertise"};
}

ClientProtocol::Outcome FoxgloveSession::ReceiveBinary(std::string_view data) {
  // The size is tested first, since the opcode and the id fill bytes 0 to 4. A message of exactly
  // 5 bytes passes and then fails as CDR.
  if (data.size() < 5 || static_cast<std::uint8_t>(data[0]) != kMessageData) {
    throw Refused{"a binary message that is not client message data (opcode 1, channel id)"};
  }
  std::uint32_t id;
  // The id is little-endian and starts at an odd offset, hence the copy: bytes 01 07 00 00 00 are
  // opcode 1 and channel 7.
  std::memcpy(&id, data.data() + 1, sizeof id);
  const auto channel = clientChannels.find(id);
  if (channel == clientChannels.end()) {
    throw Refused{"message data on channel " + std::to_string(id) + ", which was not advertised"};
  }
  Outcome outcome;
  outcome.drive = CommandFromCdr(channel->second.schemaName, data.substr(5));
  if (!outcome.drive) {
    throw Refused{"message data on " + topics.cmdVel + " that is not a whole " +
                  channel->second.schemaName + " in little-endian CDR"};
  }
  return outcome;
}

// The pointer refers into `channels` and stays valid while its entry does, since a std::map does
// not move its nodes when others are added.
const std::string* FoxgloveSession::ChannelTopic(std::uint32_t channel) const {
  const auto found = channels.find(channel);
  return found == channels.end() ? nullptr : &found->second.topic;
}

std::optional<Outgoing> FoxgloveSession::Deliver(const Publication& publication,
                                                 std::chrono::steady_clock::time_point) {
  if (!publication.cdr) return std::nullopt;
  for (const auto& [id, channel] : subscriptions) {
    // Compares the text and not the pointers, because the session holds its own copies of the
    // topic names.
    if (*ChannelTopic(channel) != *publication.topic) continue;
    // The header is 13 bytes: the opcode at 0, the subscription id at 1 and the timestamp at 5.
    // The id is the client's subscription id, not the channel's. The CDR follows with its own
    // encapsulation header.
    std::string message(1 + 4 + 8, '\0');
    message[0] = static_cast<char>(kMessageData);
    std::memcpy(&message[1], &id, 4);
    std::memcpy(&message[5], &publication.stampNs, 8);
    message += *publication.cdr;
    // Marked as binary and as a reading, so a newer one may replace it when the client is slow.
    return Outgoing{std::make_shared<const std::string>(std::move(message)), true, true};
  }
  return std::nullopt;
}

}  // namespace Rovikd::Web
