#include "web/WsSession.h"

#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <utility>

#include "web/FoxgloveSession.h"

namespace Rovikd::Web {

namespace http = beast::http;
namespace websocket = beast::websocket;

namespace {

// A command waits for the connection's messages already read to be handled;
// after this many turns of the io_context it goes all the same, so that a
// client sending without pause still drives.
constexpr int kMaxDriveDeferrals = 1024;
// Turns with no new message and nothing in the socket before it goes: a read
// that finds a frame cut short takes a few (the socket's read, then the
// frame's), each posted.
constexpr int kQuietTurns = 4;

class RosbridgeClient final : public ClientProtocol {
 public:
  explicit RosbridgeClient(const Topics& topics) : session(topics) {}
  RosbridgeSession& Session() { return session; }

  Outcome Receive(std::string_view data, bool binary) override {
    Outcome outcome;
    if (binary) {
      outcome.refusal = "a binary message: rovikd takes rosbridge's JSON as text only";
      outcome.replies.push_back(Reply(StatusError(outcome.refusal)));
      return outcome;
    }
    RosbridgeSession::Outcome taken = session.Receive(data);
    outcome.drive = taken.drive;
    outcome.refusal = std::move(taken.refusal);
    outcome.atLimit = taken.atLimit;
    if (taken.reply) outcome.replies.push_back(Reply(std::move(*taken.reply)));
    return outcome;
  }

  std::optional<Outgoing> Deliver(const Publication& publication,
                                  std::chrono::steady_clock::time_point now) override {
    if (!publication.json || !session.Due(*publication.topic, now)) return std::nullopt;
    return Outgoing{publication.json, false, true};
  }

 private:
  static Outgoing Reply(std::string text) {
    return {std::make_shared<const std::string>(std::move(text)), false, false};
  }
  RosbridgeSession session;
};

bool AsksFor(const http::request<http::empty_body>& request, std::string_view subprotocol) {
  const auto found = request.find(http::field::sec_websocket_protocol);
  if (found == request.end()) return false;
  const std::string_view offered(found->value().data(), found->value().size());
  std::size_t start = 0;
  while (start <= offered.size()) {
    std::size_t end = offered.find(',', start);
    if (end == std::string_view::npos) end = offered.size();
    std::string_view one = offered.substr(start, end - start);
    while (!one.empty() && one.front() == ' ') one.remove_prefix(1);
    while (!one.empty() && one.back() == ' ') one.remove_suffix(1);
    if (one == subprotocol) return true;
    start = end + 1;
  }
  return false;
}

template <class Stream>
class WsConnection final : public WsSession {
 public:
  WsConnection(Stream stream, WebServer& owner, std::uint64_t number, std::string from,
               std::unique_ptr<ClientProtocol> speaking)
      : WsSession(owner, number, std::move(from), std::move(speaking)), ws(std::move(stream)) {}

  void Accept(http::request<http::empty_body> request, std::string subprotocol) {
    beast::get_lowest_layer(ws).expires_never();
    // The kernel's own buffer would otherwise hold seconds of stale readings
    // past the send buffer's bound; its size is a hint the kernel may round.
    beast::error_code ignored;
    beast::get_lowest_layer(ws).socket().set_option(
        net::socket_base::send_buffer_size(static_cast<int>(server.SendBufferBytes())), ignored);
    websocket::stream_base::timeout timeouts{};
    timeouts.handshake_timeout = kRequestTimeout;
    timeouts.idle_timeout = kIdleTimeout;
    timeouts.keep_alive_pings = true;
    ws.set_option(timeouts);
    ws.set_option(
        websocket::stream_base::decorator([subprotocol](websocket::response_type& answer) {
          answer.set(http::field::server, "rovikd");
          if (!subprotocol.empty()) answer.set(http::field::sec_websocket_protocol, subprotocol);
        }));
    ws.read_message_max(kMaxFrameBytes);
    ws.async_accept(request, [self = Self()](beast::error_code error) {
      if (error) return;
      self->Opened();
    });
  }

  void Close() override {
    beast::error_code ignored;
    beast::get_lowest_layer(ws).socket().close(ignored);
  }

 private:
  std::shared_ptr<WsConnection> Self() {
    return std::static_pointer_cast<WsConnection>(shared_from_this());
  }

  void Read() override {
    ws.async_read(buffer, [self = Self()](beast::error_code error, std::size_t) {
      if (error) {
        if (error == websocket::error::message_too_big) self->TooBig();
        return;
      }
      const auto data = self->buffer.cdata();
      self->Received(std::string_view(static_cast<const char*>(data.data()), data.size()),
                     !self->ws.got_text());
      self->buffer.consume(self->buffer.size());
      self->Read();
      self->DriveWhenIdle();
    });
  }

  bool MoreWaiting() override {
    beast::error_code error;
    return beast::get_lowest_layer(ws).socket().available(error) > 0 && !error;
  }

  void Write(const Outgoing& message) override {
    ws.binary(message.binary);
    ws.async_write(net::buffer(*message.data),
                   [self = Self()](beast::error_code error, std::size_t) {
                     self->Written(static_cast<bool>(error));
                   });
  }

  websocket::stream<Stream> ws;
  beast::flat_buffer buffer;
};

}  // namespace

WsSession::WsSession(WebServer& owner, std::uint64_t number, std::string from,
                     std::unique_ptr<ClientProtocol> speaking)
    : server(owner), id(number), peer(std::move(from)), protocol(std::move(speaking)) {}

WsSession::~WsSession() {
  server.Gone(id, peer);
  server.Closed();
}

void WsSession::Opened() {
  server.Register(id, shared_from_this());
  if (server.Stopping()) return;
  for (Outgoing& message : protocol->Opening()) Send(std::move(message));
  Read();
}

void WsSession::TooBig() {
  Note(Format("a message over %zu bytes; closed the connection (1009)", kMaxFrameBytes),
       "frame size");
}

void WsSession::Received(std::string_view data, bool binary) {
  ClientProtocol::Outcome outcome;
  const char* limit = nullptr;
  if (data.size() > kMaxMessageBytes) {
    outcome.refusal =
        Format("a message of %zu bytes: rovikd takes at most %zu", data.size(), kMaxMessageBytes);
    outcome.replies.push_back(
        {std::make_shared<const std::string>(StatusError(outcome.refusal)), false, false});
    limit = "message size";
  } else {
    outcome = protocol->Receive(data, binary);
    if (outcome.atLimit) limit = "subscriptions";
  }
  ++receivedCount;
  if (outcome.drive) pendingDrive = outcome.drive;
  for (Outgoing& reply : outcome.replies) Send(std::move(reply));
  if (!outcome.refusal.empty()) Note(outcome.refusal, limit);
}

// The command goes to the core once the messages already read are handled
// and the socket holds no more: the next read, started before this,
// completes at once while the stream has more buffered, and is then posted
// ahead of the check; bytes still in the kernel wait for the next check. So
// a burst that queued up behind a stalled connection drives by its newest
// command only.
void WsSession::DriveWhenIdle() {
  if (!pendingDrive || drivePosted) return;
  drivePosted = true;
  struct Check {
    std::shared_ptr<WsSession> self;
    std::uint64_t seen;
    int turns;
    int quiet;
    void operator()() {
      if (self->receivedCount != seen || self->MoreWaiting()) {
        seen = self->receivedCount;
        quiet = 0;
      } else {
        ++quiet;
      }
      if (quiet < kQuietTurns && ++turns < kMaxDriveDeferrals) {
        net::post(self->server.Executor(), std::move(*this));
        return;
      }
      self->drivePosted = false;
      if (self->pendingDrive) self->server.Drive(self->id, *std::exchange(self->pendingDrive, {}));
    }
  };
  net::post(server.Executor(), Check{shared_from_this(), receivedCount, 0, 0});
}

void WsSession::Deliver(const Publication& publication, std::chrono::steady_clock::time_point now) {
  if (auto message = protocol->Deliver(publication, now)) Send(std::move(*message));
}

// Within the send buffer: a reading that does not fit pushes out the oldest
// unsent ones; what still does not fit is dropped, and counted.
void WsSession::Send(Outgoing message) {
  const std::size_t limit = server.SendBufferBytes();
  const std::size_t size = message.data->size();
  for (auto at = queue.begin() + (writing ? 1 : 0);
       queuedBytes + size > limit && at != queue.end();) {
    if (!at->reading) {
      ++at;
      continue;
    }
    queuedBytes -= at->data->size();
    at = queue.erase(at);
    server.Dropped();
    Note("the client reads too slowly; its oldest readings are dropped", "send buffer");
  }
  if (queuedBytes + size > limit) {
    server.Dropped();
    Note("the client reads too slowly; its oldest readings are dropped", "send buffer");
    return;
  }
  queuedBytes += size;
  queue.push_back(std::move(message));
  if (!writing) {
    writing = true;
    Write(queue.front());
  }
}

void WsSession::Written(bool failed) {
  queuedBytes -= queue.front().data->size();
  queue.pop_front();
  writing = false;
  if (failed) {
    // The connection is going; its reads end it.
    queue.clear();
    queuedBytes = 0;
  } else if (!queue.empty()) {
    writing = true;
    Write(queue.front());
  }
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

template <class Stream>
void StartWsSession(Stream stream, WebServer& owner, std::string peer,
                    http::request<http::empty_body> request) {
  std::unique_ptr<ClientProtocol> protocol;
  std::string subprotocol;
  if (AsksFor(request, kFoxgloveSubprotocol)) {
    auto foxglove = std::make_unique<FoxgloveSession>(owner.Topics());
    owner.ServeSensorChannels(*foxglove);
    protocol = std::move(foxglove);
    subprotocol = std::string(kFoxgloveSubprotocol);
  } else {
    auto rosbridge = std::make_unique<RosbridgeClient>(owner.Topics());
    owner.ServeSensorTopics(rosbridge->Session());
    protocol = std::move(rosbridge);
  }
  auto session = std::make_shared<WsConnection<Stream>>(
      std::move(stream), owner, owner.NextSessionId(), std::move(peer), std::move(protocol));
  session->Accept(std::move(request), std::move(subprotocol));
}

template void StartWsSession(PlainStream, WebServer&, std::string, http::request<http::empty_body>);
template void StartWsSession(TlsStream, WebServer&, std::string, http::request<http::empty_body>);

}  // namespace Rovikd::Web
