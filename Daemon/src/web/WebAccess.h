// Who may use the web console, decided from a request's headers alone: the
// Host must name this server (a page on another name that resolves here, by
// DNS rebinding, is refused), an Origin must be the console's own (another
// page in the user's browser cannot drive the robot), and off loopback the
// request must carry the token.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace Rovikd::Web {

struct Binding {
  std::string address;  // IPv4, as bound: "127.0.0.1", "0.0.0.0", ...
  std::uint16_t port = 0;
  std::string token;          // empty: none asked for
  bool ipv6Loopback = false;  // ::1 is served too, and may be named as [::1]
  bool tls = false;           // served as https, so the page's origin is https://
};

enum class Verdict { Allowed, WrongHost, CrossOrigin, NoToken };

// Whether serving `address` needs a token: anything but 127.0.0.0/8 does.
bool NeedsToken(const std::string& address);

// `origin` is none when the request had no Origin header (a client that is not
// a browser); `needsToken` for the page and the WebSocket, not for their assets.
Verdict Check(const Binding& binding, std::string_view host, std::optional<std::string_view> origin,
              std::string_view target, bool needsToken);

// The path of a request target, without its query.
std::string_view PathOf(std::string_view target);
// The value of `name` in the target's query, as given (tokens need no escaping).
std::optional<std::string_view> QueryValue(std::string_view target, std::string_view name);

// 128 random bits as 32 hex digits.
std::string RandomToken();

}  // namespace Rovikd::Web
