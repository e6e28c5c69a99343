#include "WebAccess.h"

#include <cctype>
#include <random>

namespace Rovikd::Web {

namespace {

bool SameText(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

// Takes as long whatever the first difference, so the token cannot be found
// a character at a time from the answers' timing.
bool SameSecret(std::string_view given, std::string_view token) {
  unsigned char difference = given.size() == token.size() ? 0 : 1;
  for (std::size_t i = 0; i < token.size(); ++i) {
    const char c = i < given.size() ? given[i] : '\0';
    difference = static_cast<unsigned char>(difference | (c ^ token[i]));
  }
  return difference == 0;
}

bool IsIpv4Literal(std::string_view text) {
  int dots = 0;
  std::size_t digits = 0;
  for (const char c : text) {
    if (c == '.') {
      if (digits == 0) return false;
      ++dots;
      digits = 0;
    } else if (c >= '0' && c <= '9' && ++digits <= 3) {
    } else {
      return false;
    }
  }
  return dots == 3 && digits > 0;
}

// Host as a browser sends it for this server: NAME:PORT, or NAME alone on port 80.
bool HostNamesUs(const Binding& binding, std::string_view host) {
  std::string_view name = host;
  const std::string port = std::to_string(binding.port);
  if (const std::size_t colon = host.rfind(':'); colon != std::string_view::npos) {
    if (host.substr(colon + 1) != port) return false;
    name = host.substr(0, colon);
  } else if (binding.port != 80) {
    return false;
  }
  if (SameText(name, "localhost") || name == binding.address) return true;
  if (binding.ipv6Loopback && name == "[::1]") return true;
  // Bound to every address, any address of ours may be named; an IP literal
  // cannot be rebound to another server as a DNS name can.
  return binding.address == "0.0.0.0" && IsIpv4Literal(name);
}

}  // namespace

bool NeedsToken(const std::string& address) { return address.rfind("127.", 0) != 0; }

std::string_view PathOf(std::string_view target) { return target.substr(0, target.find('?')); }

std::optional<std::string_view> QueryValue(std::string_view target, std::string_view name) {
  const std::size_t question = target.find('?');
  if (question == std::string_view::npos) return std::nullopt;
  std::string_view query = target.substr(question + 1);
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    const std::size_t equals = pair.find('=');
    if (pair.substr(0, equals) == name) {
      return equals == std::string_view::npos ? std::string_view() : pair.substr(equals + 1);
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return std::nullopt;
}

Verdict Check(const Binding& binding, std::string_view host, std::optional<std::string_view> origin,
              std::string_view target, bool needsToken) {
  if (!HostNamesUs(binding, host)) return Verdict::WrongHost;
  // The page's own origin is the scheme and the Host it was loaded from.
  const char* scheme = binding.tls ? "https://" : "http://";
  if (origin && !SameText(*origin, scheme + std::string(host))) return Verdict::CrossOrigin;
  if (needsToken && !binding.token.empty()) {
    const std::optional<std::string_view> given = QueryValue(target, "token");
    if (!given || !SameSecret(*given, binding.token)) return Verdict::NoToken;
  }
  return Verdict::Allowed;
}

std::string RandomToken() {
  std::random_device source;
  static const char kDigits[] = "0123456789abcdef";
  std::string token;
  for (int i = 0; i < 4; ++i) {
    std::uint32_t bits = source();
    for (int j = 0; j < 8; ++j, bits >>= 4) token += kDigits[bits & 0xF];
  }
  return token;
}

}  // namespace Rovikd::Web
