// One HTTP connection, plain or over TLS: its requests read within the
// limits, checked against the access rules, and answered with the console's
// files, a refusal, or a hand-over to a WebSocket session at /ws (or /).
#pragma once

#include <boost/beast/http.hpp>
#include <memory>
#include <optional>
#include <string>

#include "web/WebAssets.h"
#include "web/WebServer.h"

namespace Rovikd::Web {

template <class Stream>
class HttpConnection : public std::enable_shared_from_this<HttpConnection<Stream>> {
 public:
  // `full`: over the connection limit, so every request gets 503.
  HttpConnection(Stream connection, WebServer& owner, bool full);
  ~HttpConnection();
  // Reads the first request, after the TLS handshake on a TLS stream.
  void Start();

 private:
  void Read();
  void OnRead(beast::error_code error);
  void Answer(beast::http::status status, const std::string& text, bool close);
  void Serve(const Asset& asset, bool head);
  void Write(beast::http::response<beast::http::string_body> response);
  void Finish();

  Stream stream;
  WebServer& server;
  bool refusing;
  bool handedOver = false;
  std::string peer;
  beast::flat_buffer buffer;
  std::optional<beast::http::request_parser<beast::http::empty_body>> parser;
  beast::http::response<beast::http::string_body> response;
};

extern template class HttpConnection<PlainStream>;
extern template class HttpConnection<TlsStream>;

}  // namespace Rovikd::Web
