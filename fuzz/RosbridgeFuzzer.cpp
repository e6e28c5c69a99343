// rosbridge's messages as a client could send them, through one connection's
// RosbridgeSession: the input is its messages, cut at each NUL byte. Every
// refusal must come back as a status, every reply must be JSON, and nothing
// but a publish on cmd_vel may drive.
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string_view>

#include "web/Rosbridge.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace Rovikd::Web;
  const Topics topics = TopicsFor("r1");
  RosbridgeSession session(topics);
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  auto now = std::chrono::steady_clock::time_point{};
  while (!rest.empty()) {
    const std::size_t end = rest.find('\0');
    const std::string_view message = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);

    const RosbridgeSession::Outcome outcome = session.Receive(message);
    if (!outcome.refusal.empty() && !outcome.reply) std::abort();
    if (outcome.reply) {
      const auto reply = nlohmann::json::parse(*outcome.reply, nullptr, false);
      if (reply.is_discarded() || !reply.contains("op")) std::abort();
      if (reply["op"] == "status" && outcome.refusal.empty()) std::abort();
    }
    if (outcome.drive) {
      if (!outcome.refusal.empty() || !std::isfinite(outcome.drive->v) ||
          !std::isfinite(outcome.drive->w) || message.find("publish") == std::string_view::npos) {
        std::abort();
      }
    }
    now += std::chrono::milliseconds(10);
    session.Due(topics.odom, now);
    session.Due(topics.diagnostics, now);
  }
  return 0;
}
