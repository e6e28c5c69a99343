/*
 * Serves one HTTP connection, plain or TLS: it checks each request, then answers with an asset or
 * an error, or hands the stream to a WebSocket session. Start leads to Read, OnRead picks the
 * answer, and Write sends it and goes back to Read or ends in Finish. The pending operation's
 * handler holds a shared pointer to the connection, so returning without starting another lets it
 * be destroyed. The constructor takes a place in the server's count and the destructor gives it
 * back, unless a session has taken it over. A connection opened when the server is full is counted
 * apart and answered with 503.
 */
#include "web/HttpConnection.h"

#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <string_view>
#include <type_traits>
#include <utility>

#include "web/WsSession.h"

namespace Rovikd::Web {

namespace http = beast::http;
namespace websocket = beast::websocket;

template <class Stream>
constexpr bool kTls = std::is_same_v<Stream, TlsStream>;

template <class Stream>
HttpConnection<Stream>::HttpConnection(Stream connection, WebServer& owner, bool full)
    : stream(std::move(connection)), server(owner), refusing(full) {
  // Read now and kept as text, because the log lines and the WebSocket session need it later.
  peer = Peer(beast::get_lowest_layer(stream).socket());
  // The destructor must make the matching call, so `refusing` has to keep its value for the
  // connection's life.
  refusing ? server.RefusalOpened() : server.Opened();
}

// Kept apart from the constructor because shared_from_this() works only once a shared_ptr owns the
// object.
template <class Stream>
void HttpConnection<Stream>::Start() {
  if constexpr (kTls<Stream>) {
    // Bounds the handshake, so that a client which connects and says nothing does not hold its
    // place. A plain stream gets its deadline in Read.
    beast::get_lowest_layer(stream).expires_after(refusing ? kRefusalTimeout : kRequestTimeout);
    stream.async_handshake(net::ssl::stream_base::server,
                           [self = this->shared_from_this()](beast::error_code error) {
                             // A client that does not speak TLS, or does not trust the
                             // certificate, is its own user's to see.
                             if (!error) self->Read();
                           });
  } else {
    Read();
  }
}

template <class Stream>
HttpConnection<Stream>::~HttpConnection() {
  if (handedOver) return;
  refusing ? server.RefusalClosed() : server.Closed();
}

template <class Stream>
void HttpConnection<Stream>::Read() {
  // A Beast parser takes one message, so a kept-alive connection needs a new one for each request.
  // `buffer` is kept, as it may already hold the start of the next request. Views into the
  // previous request end here.
  parser.emplace();
  parser->header_limit(kMaxHeaderBytes);
  // The deadline starts again with each request. Write sets none of its own, so the answer is sent
  // under this one too.
  beast::get_lowest_layer(stream).expires_after(refusing ? kRefusalTimeout : kRequestTimeout);
  http::async_read(stream, buffer, *parser,
                   [self = this->shared_from_this()](beast::error_code error, std::size_t) {
                     self->OnRead(error);
                   });
}

template <class Stream>
void HttpConnection<Stream>::OnRead(beast::error_code error) {
  // The client left, went silent or the operation was cancelled. There is nobody to answer and
  // nothing worth a log line, so the connection just ends.
  if (error == http::error::end_of_stream || error == beast::error::timeout ||
      error == net::error::operation_aborted || error == net::error::connection_reset) {
    return;
  }
  if (error) {
    server.Events().Line(server.Robot(), "web: refused a request from " + peer +
                                             " that is not HTTP/1.1 as rovikd takes it: " +
                                             error.message() + " (400)");
    Answer(http::status::bad_request, "not a request rovikd takes: " + error.message(), true);
    return;
  }
  const auto& request = parser->get();
  // Comes after the request has been read, so the 503 answers a request. It comes before the
  // checks below, so a full server does no further work on it.
  if (refusing) {
    Answer(http::status::service_unavailable,
           Format("rovikd serves at most %zu connections at once; close another console or "
                  "client and try again",
                  kMaxConnections),
           true);
    return;
  }
  const bool head = request.method() == http::verb::head;
  if (request.method() != http::verb::get && !head) {
    Answer(http::status::method_not_allowed, "rovikd's console takes GET only", true);
    return;
  }
  // These views point into the parser's request, and hold until Read replaces the parser or
  // release() gives the request away.
  const std::string_view target(request.target().data(), request.target().size());
  const std::string_view path = PathOf(target);
  // Foxglove's users give the server's address alone, so / upgrades too.
  const bool socketPath = path == "/ws" || (path == "/" && websocket::is_upgrade(request));
  const Asset* asset = socketPath ? nullptr : FindAsset(path);
  // The page and the socket need the token; the page's script and style hold nothing secret.
  const bool needsToken = socketPath || (asset != nullptr && asset->path == "/index.html");
  const auto host = request.find(http::field::host);
  const auto origin = request.find(http::field::origin);
  // A missing Host becomes empty text, while a missing Origin stays distinct from an empty one in
  // the optional below.
  const std::string_view hostText =
      host == request.end() ? std::string_view()
                            : std::string_view(host->value().data(), host->value().size());
  std::optional<std::string_view> originText;
  if (origin != request.end())
    originText = std::string_view(origin->value().data(), origin->value().size());
  const std::string what = socketPath ? "a WebSocket" : "a request for " + std::string(path);
  // Runs before the 404 below, so an unknown path has its Host and Origin checked too. It needs no
  // token, and gets 404 and not 401 without one.
  switch (Check(server.Binding(), hostText, originText, target, needsToken)) {
    case Verdict::WrongHost:
      server.Events().Line(server.Robot(), "web: refused " + what + " from " + peer + ": Host '" +
                                               std::string(hostText) +
                                               "' is not this server (403)");
      Answer(http::status::forbidden,
             "the Host header must name this server: its address or localhost, with its port",
             true);
      return;
    case Verdict::CrossOrigin:
      server.Events().Line(server.Robot(), "web: refused " + what + " from " + peer + ": Origin '" +
                                               std::string(*originText) +
                                               "' is not the console's own (403)");
      Answer(http::status::forbidden, "only the console's own page may use it", true);
      return;
    case Verdict::NoToken:
      server.Events().Line(server.Robot(),
                           "web: refused " + what + " from " + peer + ": no valid token (401)");
      Answer(http::status::unauthorized,
             "give the token that rovikd logged at start, as ?token=... in the URL", true);
      return;
    case Verdict::Allowed:
      break;
  }
  if (socketPath) {
    // Reached by /ws alone: / counts as a socket path only when the request is an upgrade.
    if (!websocket::is_upgrade(request)) {
      Answer(http::status::bad_request, "/ws is rovikd's WebSocket: open it as one", true);
      return;
    }
    // The session takes this connection's place in the count.
    handedOver = true;
    StartWsSession(std::move(stream), server, peer, parser->release());
    return;
  }
  if (asset == nullptr) {
    // Unlike the refusals above, this leaves the connection open if the client asked for that.
    Answer(http::status::not_found, "rovikd serves its console at / and its WebSocket at /ws",
           !request.keep_alive());
    return;
  }
  Serve(*asset, head);
}

template <class Stream>
void HttpConnection<Stream>::Answer(http::status status, const std::string& text, bool close) {
  // 11 is HTTP/1.1. It is fixed, not taken from the request, because Answer also runs when the
  // request could not be parsed.
  http::response<http::string_body> answer{status, 11};
  answer.set(http::field::content_type, "text/plain; charset=utf-8");
  answer.body() = text + "\n";
  answer.keep_alive(!close);
  answer.prepare_payload();
  Write(std::move(answer));
}

template <class Stream>
void HttpConnection<Stream>::Serve(const Asset& asset, bool head) {
  http::response<http::string_body> answer{http::status::ok, parser->get().version()};
  answer.set(http::field::content_type, std::string(asset.contentType));
  answer.set(http::field::cache_control, "no-store");
  answer.set("X-Content-Type-Options", "nosniff");
  // No other site may frame the console (a hidden button over a real one).
  answer.set("X-Frame-Options", "DENY");
  answer.set(
      "Content-Security-Policy",
      "default-src 'self'; connect-src 'self'; img-src 'self' data:; frame-ancestors 'none'");
  answer.body() = AssetBody(asset, server.Robot(),
                            server.ServesSensors() ? server.SensorsServed() : std::string());
  answer.keep_alive(parser->get().keep_alive());
  // Sets Content-Length from the body, so it must come before the body is cleared for HEAD: a
  // 5000-byte page then announces 5000 and sends none of it.
  answer.prepare_payload();
  if (head) answer.body().clear();
  Write(std::move(answer));
}

template <class Stream>
void HttpConnection<Stream>::Write(http::response<http::string_body> answer) {
  // Kept in the member because async_write refers to the response until its handler runs; a local
  // would be gone by then.
  response = std::move(answer);
  response.set(http::field::server, "rovikd");
  http::async_write(stream, response,
                    [self = this->shared_from_this()](beast::error_code error, std::size_t) {
                      if (error) return;
                      // Decided by the answer, not the request, so Answer's `close` takes effect
                      // here.
                      if (!self->response.keep_alive()) {
                        self->Finish();
                        return;
                      }
                      self->Read();
                    });
}

template <class Stream>
void HttpConnection<Stream>::Finish() {
  if constexpr (kTls<Stream>) {
    // The TLS shutdown waits for the client's own closing message, so it gets a deadline in case
    // none comes.
    beast::get_lowest_layer(stream).expires_after(kRefusalTimeout);
    stream.async_shutdown([self = this->shared_from_this()](beast::error_code) {});
  } else {
    beast::error_code ignored;
    // Closes the sending side only, so that the client gets the answer and then the end of the
    // stream. An error means the client has gone, and changes nothing.
    stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
  }
}

// The member templates are defined in this .cpp, so a stream type used elsewhere must be
// instantiated here or it will not link.
template class HttpConnection<PlainStream>;
template class HttpConnection<TlsStream>;

}  // namespace Rovikd::Web
