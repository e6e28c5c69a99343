// One WebSocket connection speaking rosbridge: its messages read within the
// limits and handed to its RosbridgeSession, its replies and the readings it
// subscribed to queued for a client that may read slowly.
#pragma once

#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <set>
#include <string>

#include "web/Rosbridge.h"
#include "web/WebServer.h"

namespace Rovikd::Web {

class WsSession : public std::enable_shared_from_this<WsSession> {
 public:
  WsSession(tcp::socket socket, WebServer& owner, std::uint64_t number, std::string from);
  ~WsSession();
  void Accept(beast::http::request<beast::http::empty_body> request);
  void Deliver(const std::string& topic, const Message& message,
               std::chrono::steady_clock::time_point now);
  void Close();

 private:
  void Read();
  void OnRead(beast::error_code error);
  void Send(Message message);
  void Write();
  // Why the connection's message was refused, for the log: `limit` names the
  // limit it met, said once a connection; any other reason is said once, up
  // to kMaxNoted of them.
  void Note(const std::string& reason, const char* limit = nullptr);

  beast::websocket::stream<beast::tcp_stream> ws;
  WebServer& server;
  std::uint64_t id;
  std::string peer;
  beast::flat_buffer buffer;
  RosbridgeSession protocol;
  std::deque<Message> queue;
  bool writing = false;
  std::set<std::string> noted;        // mistakes already on the log for this connection
  std::set<std::string> limitsNoted;  // limits already on the log for this connection
};

}  // namespace Rovikd::Web
