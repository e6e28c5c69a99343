// One HTTP connection: its requests read within the limits, checked against
// the access rules, and answered with the console's files, a refusal, or a
// hand-over to a WebSocket session at /ws.
#pragma once

#include <boost/beast/http.hpp>
#include <memory>
#include <optional>
#include <string>

#include "web/WebAssets.h"
#include "web/WebServer.h"

namespace Rovikd::Web {

class HttpConnection : public std::enable_shared_from_this<HttpConnection> {
 public:
  // `full`: over the connection limit, so every request gets 503.
  HttpConnection(tcp::socket socket, WebServer& owner, bool full);
  ~HttpConnection();
  void Start() { Read(); }

 private:
  void Read();
  void OnRead(beast::error_code error);
  void Answer(beast::http::status status, const std::string& text, bool close);
  void Serve(const Asset& asset, bool head);
  void Write(beast::http::response<beast::http::string_body> response);

  beast::tcp_stream stream;
  WebServer& server;
  bool refusing;
  bool handedOver = false;
  std::string peer;
  beast::flat_buffer buffer;
  std::optional<beast::http::request_parser<beast::http::empty_body>> parser;
  beast::http::response<beast::http::string_body> response;
};

}  // namespace Rovikd::Web
