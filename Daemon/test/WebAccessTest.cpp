/*
 * Pins the rules by which the web console accepts or refuses a request. Check weighs the Host, the
 * Origin and the token in the target against the address the server is bound to, and returns one
 * Verdict. NeedsToken decides from the bound address whether a token is required, and RandomToken
 * makes one. The tests call these functions directly, with no server or socket.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "web/WebAccess.h"

namespace Rovikd::Web {
namespace {

TEST(WebAccess, HostOriginAndToken) {
  const Binding loopback{"127.0.0.1", 8080, ""};
  const Binding everywhere{"0.0.0.0", 8080, "0123456789abcdef"};
  const Binding port80{"127.0.0.1", 80, ""};
  // The fourth member adds the IPv6 loopback: "[::1]:8080" is allowed with it and is the wrong
  // host without it.
  const Binding bothLoopbacks{"127.0.0.1", 8080, "", true};
  const std::optional<std::string_view> none;
  const struct {
    const char* name;
    const Binding& binding;
    const char* host;
    // nullopt stands for a request without an Origin header. That differs from the text "null",
    // which browsers send for an opaque origin and which is refused.
    std::optional<std::string_view> origin;
    const char* target;
    // True even for the loopback rows: their binding has an empty token, so there is nothing to
    // ask for.
    bool needsToken;
    Verdict expected;
  } cases[] = {
      {"the bound address", loopback, "127.0.0.1:8080", none, "/", true, Verdict::Allowed},
      {"localhost", loopback, "LocalHost:8080", none, "/", true, Verdict::Allowed},
      {"its own origin", loopback, "localhost:8080", "http://localhost:8080", "/ws", true,
       Verdict::Allowed},
      {"another name", loopback, "rebind.example:8080", none, "/", true, Verdict::WrongHost},
      {"another port", loopback, "127.0.0.1:8081", none, "/", true, Verdict::WrongHost},
      {"IPv6 loopback, served", bothLoopbacks, "[::1]:8080", "http://[::1]:8080", "/ws", true,
       Verdict::Allowed},
      {"IPv6 loopback, not served", loopback, "[::1]:8080", none, "/", true, Verdict::WrongHost},
      {"no port", loopback, "127.0.0.1", none, "/", true, Verdict::WrongHost},
      {"no port on 80", port80, "localhost", none, "/", true, Verdict::Allowed},
      {"no Host", loopback, "", none, "/", true, Verdict::WrongHost},
      {"another loopback address", loopback, "127.0.0.2:8080", none, "/", true, Verdict::WrongHost},
      {"another origin", loopback, "127.0.0.1:8080", "http://evil.example", "/ws", true,
       Verdict::CrossOrigin},
      {"the other name's origin", loopback, "127.0.0.1:8080", "http://localhost:8080", "/ws", true,
       Verdict::CrossOrigin},
      {"an opaque origin", loopback, "127.0.0.1:8080", "null", "/ws", true, Verdict::CrossOrigin},
      {"https for http", loopback, "127.0.0.1:8080", "https://127.0.0.1:8080", "/ws", true,
       Verdict::CrossOrigin},
      {"any address literal when bound to all", everywhere, "192.0.2.7:8080", none,
       "/?token=0123456789abcdef", true, Verdict::Allowed},
      {"but no name", everywhere, "robot.example:8080", none, "/?token=0123456789abcdef", true,
       Verdict::WrongHost},
      {"no token", everywhere, "192.0.2.7:8080", none, "/", true, Verdict::NoToken},
      {"a wrong token", everywhere, "192.0.2.7:8080", none, "/ws?token=0123456789abcdeX", true,
       Verdict::NoToken},
      {"a token's prefix", everywhere, "192.0.2.7:8080", none, "/ws?token=0123", true,
       Verdict::NoToken},
      {"the token among others", everywhere, "192.0.2.7:8080", none,
       "/ws?a=1&token=0123456789abcdef&b", true, Verdict::Allowed},
      {"an asset needs none", everywhere, "192.0.2.7:8080", none, "/console.js", false,
       Verdict::Allowed},
  };
  // A refused row breaks one rule and keeps the others, so its verdict points at that rule. "but
  // no name", for example, carries the right token and fails on its host alone.
  for (const auto& c : cases) {
    EXPECT_EQ(Check(c.binding, c.host, c.origin, c.target, c.needsToken), c.expected) << c.name;
  }
}

TEST(WebAccess, OnlyLoopbackGoesWithoutToken) {
  EXPECT_FALSE(NeedsToken("127.0.0.1"));
  EXPECT_FALSE(NeedsToken("127.0.0.2"));
  EXPECT_TRUE(NeedsToken("0.0.0.0"));
  EXPECT_TRUE(NeedsToken("192.0.2.7"));
}

TEST(WebAccess, TokensAreFreshAndLong) {
  const std::string first = RandomToken();
  // 32 hex digits carry 128 bits.
  EXPECT_EQ(first.size(), 32u);
  EXPECT_EQ(first.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(first, RandomToken());
}

}  // namespace
}  // namespace Rovikd::Web
