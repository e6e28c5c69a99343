#include "web/WsSession.h"

#include <utility>

namespace Rovikd::Web {

namespace http = beast::http;
namespace websocket = beast::websocket;

WsSession::WsSession(tcp::socket socket, WebServer& owner, std::uint64_t number, std::string from)
    : ws(std::move(socket)),
      server(owner),
      id(number),
      peer(std::move(from)),
      protocol(owner.Topics()) {}

WsSession::~WsSession() {
  server.Gone(id, peer);
  server.Closed();
}

void WsSession::Accept(http::request<http::empty_body> request) {
  beast::get_lowest_layer(ws).expires_never();
  websocket::stream_base::timeout timeouts{};
  timeouts.handshake_timeout = kRequestTimeout;
  timeouts.idle_timeout = kIdleTimeout;
  timeouts.keep_alive_pings = true;
  ws.set_option(timeouts);
  ws.set_option(websocket::stream_base::decorator(
      [](websocket::response_type& answer) { answer.set(http::field::server, "rovikd"); }));
  ws.read_message_max(kMaxFrameBytes);
  ws.async_accept(request, [self = shared_from_this()](beast::error_code error) {
    if (error) return;
    self->server.Register(self->id, self);
    if (self->server.Stopping()) return;
    self->Read();
  });
}

void WsSession::Close() {
  beast::error_code ignored;
  beast::get_lowest_layer(ws).socket().close(ignored);
}

void WsSession::Read() {
  ws.async_read(buffer, [self = shared_from_this()](beast::error_code error, std::size_t) {
    self->OnRead(error);
  });
}

void WsSession::OnRead(beast::error_code error) {
  if (error) {
    if (error == websocket::error::message_too_big) {
      Note(Format("a message over %zu bytes; closed the connection (1009)", kMaxFrameBytes),
           "frame size");
    }
    return;
  }
  RosbridgeSession::Outcome outcome;
  const char* limit = nullptr;
  if (!ws.got_text()) {
    outcome.refusal = "a binary message: rovikd takes rosbridge's JSON as text only";
  } else if (buffer.size() > kMaxMessageBytes) {
    outcome.refusal =
        Format("a message of %zu bytes: rovikd takes at most %zu", buffer.size(), kMaxMessageBytes);
    limit = "message size";
  } else {
    outcome = protocol.Receive(beast::buffers_to_string(buffer.data()));
    if (outcome.atLimit) limit = "subscriptions";
  }
  buffer.consume(buffer.size());
  if (!outcome.refusal.empty() && !outcome.reply) outcome.reply = StatusError(outcome.refusal);
  if (outcome.drive) server.Drive(id, *outcome.drive);
  if (outcome.reply) Send(std::make_shared<const std::string>(std::move(*outcome.reply)));
  if (!outcome.refusal.empty()) Note(outcome.refusal, limit);
  Read();
}

void WsSession::Deliver(const std::string& topic, const Message& message,
                        std::chrono::steady_clock::time_point now) {
  if (protocol.Due(topic, now)) Send(message);
}

void WsSession::Send(Message message) {
  if (queue.size() >= kMaxQueued) {
    Note("the client reads too slowly; messages to it are dropped", "queue");
    return;
  }
  queue.push_back(std::move(message));
  if (!writing) Write();
}

void WsSession::Write() {
  writing = true;
  ws.text(true);
  ws.async_write(net::buffer(*queue.front()),
                 [self = shared_from_this()](beast::error_code error, std::size_t) {
                   self->queue.pop_front();
                   self->writing = false;
                   if (!error && !self->queue.empty()) self->Write();
                 });
}

// Once, so that a client repeating a mistake or meeting a limit again does not flood the log.
void WsSession::Note(const std::string& reason, const char* limit) {
  if (limit != nullptr) {
    if (!limitsNoted.insert(limit).second) return;
  } else if (noted.size() >= kMaxNoted || !noted.insert(reason).second) {
    return;
  }
  server.Events().Line(server.Robot(), "web: " + peer + ": " + reason);
}

}  // namespace Rovikd::Web
