// Foxglove's client messages through one connection's FoxgloveSession: the
// input is its messages, each a byte whose low bit says binary (else text),
// a byte of length, and that many bytes. Every refusal must come back as one
// error status in JSON, only client message data may drive, and the readings
// go out on subscriptions the client holds, framed as message data.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "web/FoxgloveSession.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace Rovikd::Web;
  const Topics topics = TopicsFor("");
  FoxgloveSession session(topics);
  if (session.Opening().size() != 2) std::abort();
  const Publication odom{&topics.odom, nullptr,
                         std::make_shared<const std::string>("\x00\x01\x00\x00odom", 8), 42};
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  while (rest.size() >= 2) {
    const bool binary = (rest[0] & 1) != 0;
    const std::string_view message = rest.substr(2, static_cast<std::uint8_t>(rest[1]));
    rest.remove_prefix(2 + message.size());
    const ClientProtocol::Outcome outcome = session.Receive(message, binary);
    if (outcome.refusal.empty() != outcome.replies.empty()) std::abort();
    for (const Outgoing& reply : outcome.replies) {
      const auto status = nlohmann::json::parse(*reply.data, nullptr, false);
      if (reply.binary || status.is_discarded() || status.value("op", "") != "status") std::abort();
    }
    if (outcome.drive && (!binary || !outcome.refusal.empty())) std::abort();

    if (const auto sent = session.Deliver(odom, std::chrono::steady_clock::now())) {
      const std::string& bytes = *sent->data;
      std::uint64_t stamp = 0;
      if (!sent->binary || bytes.size() != 13 + odom.cdr->size() || bytes[0] != '\x01')
        std::abort();
      std::memcpy(&stamp, bytes.data() + 5, sizeof stamp);
      if (stamp != odom.stampNs || bytes.compare(13, std::string::npos, *odom.cdr) != 0)
        std::abort();
    }
  }
  return 0;
}
