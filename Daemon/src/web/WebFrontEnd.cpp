#include "WebFrontEnd.h"

#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <cstddef>
#include <deque>
#include <map>
#include <set>
#include <thread>
#include <utility>

#include "RepeatedEvent.h"
#include "Rosbridge.h"
#include "SensorMessages.h"
#include "WebAccess.h"
#include "WebAssets.h"

namespace Rovikd {

namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;
using namespace std::chrono_literals;
using Web::RosbridgeSession;

constexpr std::size_t kMaxConnections = 16;
// Connections being refused are answered and closed; past this many more the
// socket is closed unanswered, so a flood costs no memory.
constexpr std::size_t kMaxRefusing = 16;
constexpr std::size_t kMaxMessageBytes = 64 * 1024;
// Up to this a longer message is answered with a status and the connection
// goes on; past it the connection closes with 1009, as WebSocket says.
constexpr std::size_t kMaxFrameBytes = 1024 * 1024;
constexpr std::uint32_t kMaxHeaderBytes = 8 * 1024;
// Messages waiting for a client that reads slowly; more are dropped.
constexpr std::size_t kMaxQueued = 64;
// Mistakes a connection logs; past them it is answered but no longer logged.
// Its limits' refusals are logged all the same, once each.
constexpr std::size_t kMaxNoted = 8;
// Connections refused beyond the first are counted and logged this often.
constexpr auto kRefusalSummaryPeriod = 1s;
constexpr auto kRequestTimeout = 30s;
constexpr auto kRefusalTimeout = 5s;
// A WebSocket client that answers no ping for this long is gone.
constexpr auto kIdleTimeout = 20s;
constexpr auto kDiagnosticsPeriod = 1s;

using Message = std::shared_ptr<const std::string>;

std::string Peer(const tcp::socket& socket) {
  beast::error_code error;
  const tcp::endpoint peer = socket.remote_endpoint(error);
  return error ? std::string("an unknown peer")
               : peer.address().to_string() + ":" + std::to_string(peer.port());
}

class WebServer;

class WsSession : public std::enable_shared_from_this<WsSession> {
 public:
  WsSession(tcp::socket socket, WebServer& owner, std::uint64_t number, std::string from);
  ~WsSession();
  void Accept(http::request<http::empty_body> request);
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

  websocket::stream<beast::tcp_stream> ws;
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

class HttpConnection : public std::enable_shared_from_this<HttpConnection> {
 public:
  HttpConnection(tcp::socket socket, WebServer& owner, bool full);
  ~HttpConnection();
  void Start() { Read(); }

 private:
  void Read();
  void OnRead(beast::error_code error);
  void Answer(http::status status, const std::string& text, bool close);
  void Serve(const Web::Asset& asset, bool head);
  void Write(http::response<http::string_body> response);

  beast::tcp_stream stream;
  WebServer& server;
  bool refusing;  // over the connection limit: every request gets 503
  bool handedOver = false;
  std::string peer;
  beast::flat_buffer buffer;
  std::optional<http::request_parser<http::empty_body>> parser;
  http::response<http::string_body> response;
};

class WebServer : public FrontEnd {
 public:
  WebServer(RobotCore& robot, Log& events, const WebSettings& settings, const SensorFeed& feed)
      : core(robot),
        log(events),
        topics(Web::TopicsFor(robot.Settings().name)),
        sensors(feed),
        sensorTopics(Web::SensorTopicsFor(robot.Settings().name)) {
    binding.address = settings.address;
    if (settings.token) {
      binding.token = *settings.token;
    } else if (Web::NeedsToken(settings.address)) {
      binding.token = Web::RandomToken();
    }
    beast::error_code error;
    const net::ip::address address = net::ip::make_address_v4(settings.address, error);
    const tcp::endpoint endpoint(address, settings.port);
    if (!error) acceptor.open(endpoint.protocol(), error);
    if (!error) acceptor.set_option(net::socket_base::reuse_address(true), error);
    if (!error) acceptor.bind(endpoint, error);
    if (!error) acceptor.listen(net::socket_base::max_listen_connections, error);
    if (error) {
      throw FrontEndFailure("web: cannot listen on " + settings.address + ":" +
                            std::to_string(settings.port) + ": " + error.message() +
                            "; choose another port (0 takes any free one) or address");
    }
    binding.port = acceptor.local_endpoint().port();
    if (settings.ipv6Loopback) ListenOnIpv6Loopback();
    Accept(acceptor);
    if (acceptor6.is_open()) Accept(acceptor6);
    SendDiagnostics();
    // Each reading goes to the io_context's thread, which alone touches the
    // connections; without one, that thread is not woken at all.
    readings = core.Subscribe([this](const OdometrySample& sample) {
      if (!connected) return;
      net::post(ioc, [this, sample] {
        Broadcast(topics.odom,
                  std::make_shared<const std::string>(OdometryMessage(topics, sample)));
      });
    });
    if (sensors.reader != nullptr) {
      sensorListener = sensors.reader->AddListener([this](const SensorReading& reading) {
        if (!connected) return;
        net::post(ioc, [this, reading] { BroadcastSensors(reading); });
      });
    }
    io = std::thread([this] { ioc.run(); });
  }

  ~WebServer() override { Stop(); }

  bool ServesSensors() const { return sensors.reader != nullptr; }
  // "raw", then the number of each sensor with a range: "raw 0 1 2".
  std::string SensorsServed() const {
    std::string served = "raw";
    for (std::size_t i = 0; sensors.calibration && i < kIrSensorCount; ++i) {
      if (sensors.calibration->sensors[i]) served += " " + std::to_string(i);
    }
    return served;
  }

  // The sensor board's topics, for a connection's rosbridge session to serve.
  void ServeSensorTopics(Web::RosbridgeSession& session) const {
    if (sensors.reader == nullptr) return;
    session.AddPublished(sensorTopics.raw,
                         {"std_msgs/msg/UInt8MultiArray", "std_msgs/UInt8MultiArray"});
    for (std::size_t i = 0; sensors.calibration && i < kIrSensorCount; ++i) {
      if (sensors.calibration->sensors[i]) {
        session.AddPublished(sensorTopics.ranges[i],
                             {"sensor_msgs/msg/Range", "sensor_msgs/Range"});
      }
    }
  }

  std::string Describe() const override {
    std::string url = "http://" + binding.address + ":" + std::to_string(binding.port) + "/";
    if (!binding.token.empty()) url += "?token=" + binding.token;
    return "web console at " + url + " (rosbridge WebSocket at /ws, topics " + topics.cmdVel +
           ", " + topics.odom + ", " + topics.diagnostics +
           (sensors.reader != nullptr ? ", " + sensorTopics.raw : std::string()) + ")";
  }

  void Stop() override {
    if (stopping.exchange(true)) {
      if (io.joinable()) io.join();
      return;
    }
    readings.Reset();
    if (sensors.reader != nullptr) sensors.reader->RemoveListener(sensorListener);
    // The connections' handlers left pending go with the io_context.
    net::post(ioc, [this] {
      beast::error_code ignored;
      diagnosticsTimer.cancel();
      acceptor.close(ignored);
      acceptor6.close(ignored);
      refusalSummary.cancel();
      LogRefusals(refusals.Flush(std::chrono::steady_clock::now()));
      for (auto& [number, session] : sessions) {
        if (auto live = session.lock()) live->Close();
      }
      ioc.stop();
    });
    if (io.joinable()) io.join();
  }

  // For the connections, on the io_context's thread only.
  const Web::Binding& Binding() const { return binding; }
  const Web::Topics& Topics() const { return topics; }
  Log& Events() { return log; }
  const std::string& Robot() const { return core.Settings().name; }
  bool Stopping() const { return stopping; }

  void Opened() { ++open; }
  void Closed() { --open; }
  void RefusalOpened() { ++refusing; }
  void RefusalClosed() { --refusing; }

  std::uint64_t NextSessionId() { return ++lastSessionId; }
  void Register(std::uint64_t number, const std::shared_ptr<WsSession>& session) {
    sessions[number] = session;
    connected = true;
  }

  void Drive(std::uint64_t number, const Web::Twist& twist) {
    if (stopping) return;
    commander = number;
    core.Drive(twist.v, twist.w);
  }

  void Gone(std::uint64_t number, const std::string& peer) {
    sessions.erase(number);
    connected = !sessions.empty();
    if (commander == number) {
      commander = 0;
      if (!stopping) core.CommanderGone("the web client at " + peer + " that drove last");
    }
  }

 private:
  // The same port on ::1; a machine without IPv6 on its loopback keeps 127.0.0.1 alone.
  void ListenOnIpv6Loopback() {
    beast::error_code error;
    const tcp::endpoint endpoint(net::ip::address_v6::loopback(), binding.port);
    acceptor6.open(endpoint.protocol(), error);
    if (!error) acceptor6.set_option(net::ip::v6_only(true), error);
    if (!error) acceptor6.set_option(net::socket_base::reuse_address(true), error);
    if (!error) acceptor6.bind(endpoint, error);
    if (!error) acceptor6.listen(net::socket_base::max_listen_connections, error);
    if (error) {
      beast::error_code ignored;
      acceptor6.close(ignored);
      log.Line(Robot(), "web: not on [::1]:" + std::to_string(binding.port) + ": " +
                            error.message() + "; 127.0.0.1 only");
      return;
    }
    binding.ipv6Loopback = true;
  }

  void Accept(tcp::acceptor& listening) {
    listening.async_accept([this, &listening](beast::error_code error, tcp::socket socket) {
      if (error) {
        if (error != net::error::operation_aborted) {
          // Out of descriptors, say: the next accept may succeed.
          log.Line(Robot(), "web: accept failed: " + error.message());
          Accept(listening);
        }
        return;
      }
      if (open < kMaxConnections) {
        std::make_shared<HttpConnection>(std::move(socket), *this, false)->Start();
      } else {
        Refuse(std::move(socket));
      }
      Accept(listening);
    });
  }

  // One connection over the limit: answered with 503 while fewer than
  // kMaxRefusing are being answered so, else closed unanswered. The first is
  // logged with its peer; those that follow within a second are counted, so
  // that a flood is a line a second.
  void Refuse(tcp::socket socket) {
    if (refusals.Add(std::chrono::steady_clock::now())) {
      log.Line(Robot(), Format("web: refused %s: already %zu connections (503)",
                               Peer(socket).c_str(), kMaxConnections));
    } else if (!summaryPending) {
      summaryPending = true;
      refusalSummary.expires_at(*refusals.Due());
      refusalSummary.async_wait([this](beast::error_code error) {
        summaryPending = false;
        if (!error) LogRefusals(refusals.Take(std::chrono::steady_clock::now()));
      });
    }
    if (refusing < kMaxRefusing) {
      std::make_shared<HttpConnection>(std::move(socket), *this, true)->Start();
    }
  }

  void LogRefusals(const RepeatedEvent::Summary& summary) {
    if (summary.count == 0) return;
    log.Line(
        Robot(),
        Format("web: refused %llu more connection%s in %.1f s: already %zu "
               "connections (503, or closed unanswered while %zu were being refused)",
               static_cast<unsigned long long>(summary.count), summary.count == 1 ? "" : "s",
               std::chrono::duration<double>(summary.span).count(), kMaxConnections, kMaxRefusing));
  }

  void Broadcast(const std::string& topic, const Message& message) {
    const auto now = std::chrono::steady_clock::now();
    for (auto& [number, session] : sessions) {
      if (auto live = session.lock()) live->Deliver(topic, message, now);
    }
  }

  // Once a second on the io_context's thread, from its first run on.
  void SendDiagnostics() {
    if (!sessions.empty()) {
      Broadcast(topics.diagnostics, std::make_shared<const std::string>(DiagnosticsMessage(
                                        topics, core.Health(), std::chrono::system_clock::now())));
      if (sensors.reader != nullptr) {
        Broadcast(
            topics.diagnostics,
            std::make_shared<const std::string>(Web::SensorDiagnosticsMessage(
                topics.diagnostics, sensors.reader->Health(), std::chrono::system_clock::now())));
      }
    }
    diagnosticsTimer.expires_at(diagnosticsTimer.expiry() + kDiagnosticsPeriod);
    diagnosticsTimer.async_wait([this](beast::error_code error) {
      if (!error) SendDiagnostics();
    });
  }

  // Each reading on the io_context's thread, as the robot's readings are.
  void BroadcastSensors(const SensorReading& reading) {
    Broadcast(sensorTopics.raw,
              std::make_shared<const std::string>(Web::RawReadingMessage(sensorTopics, reading)));
    for (std::size_t i = 0; sensors.calibration && i < kIrSensorCount; ++i) {
      if (const auto& sensor = sensors.calibration->sensors[i]) {
        Broadcast(sensorTopics.ranges[i], std::make_shared<const std::string>(Web::RangeMessage(
                                              sensorTopics, i, *sensor, reading)));
      }
    }
  }

  RobotCore& core;
  Log& log;
  const Web::Topics topics;
  const SensorFeed sensors;
  const Web::SensorTopics sensorTopics;
  std::uint64_t sensorListener = 0;
  Web::Binding binding;
  std::atomic<bool> stopping{false};
  // Touched on the io_context's thread only; declared before it, since the
  // connections it still holds when it goes update them.
  std::size_t open = 0;
  std::size_t refusing = 0;
  std::uint64_t lastSessionId = 0;
  std::uint64_t commander = 0;  // the session that drove last; 0 for none
  std::map<std::uint64_t, std::weak_ptr<WsSession>> sessions;
  std::atomic<bool> connected{false};  // sessions is not empty; read by the core's reader
  RepeatedEvent refusals{kRefusalSummaryPeriod};
  bool summaryPending = false;

  net::io_context ioc{1};
  net::executor_work_guard<net::io_context::executor_type> work = net::make_work_guard(ioc);
  tcp::acceptor acceptor{ioc};
  tcp::acceptor acceptor6{ioc};
  net::steady_timer diagnosticsTimer{ioc, std::chrono::steady_clock::now()};
  RobotCore::Subscription readings;
  net::steady_timer refusalSummary{ioc};
  std::thread io;
};

HttpConnection::HttpConnection(tcp::socket socket, WebServer& owner, bool full)
    : stream(std::move(socket)), server(owner), refusing(full) {
  peer = Peer(stream.socket());
  refusing ? server.RefusalOpened() : server.Opened();
}

HttpConnection::~HttpConnection() {
  if (handedOver) return;
  refusing ? server.RefusalClosed() : server.Closed();
}

void HttpConnection::Read() {
  parser.emplace();
  parser->header_limit(kMaxHeaderBytes);
  stream.expires_after(refusing ? kRefusalTimeout : kRequestTimeout);
  http::async_read(
      stream, buffer, *parser,
      [self = shared_from_this()](beast::error_code error, std::size_t) { self->OnRead(error); });
}

void HttpConnection::OnRead(beast::error_code error) {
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
  const std::string_view target(request.target().data(), request.target().size());
  const std::string_view path = Web::PathOf(target);
  const bool socketPath = path == "/ws";
  const Web::Asset* asset = socketPath ? nullptr : Web::FindAsset(path);
  // The page and the socket need the token; the page's script and style hold nothing secret.
  const bool needsToken = socketPath || (asset != nullptr && asset->path == "/index.html");
  const auto host = request.find(http::field::host);
  const auto origin = request.find(http::field::origin);
  const std::string_view hostText =
      host == request.end() ? std::string_view()
                            : std::string_view(host->value().data(), host->value().size());
  std::optional<std::string_view> originText;
  if (origin != request.end())
    originText = std::string_view(origin->value().data(), origin->value().size());
  const std::string what = socketPath ? "a WebSocket" : "a request for " + std::string(path);
  switch (Web::Check(server.Binding(), hostText, originText, target, needsToken)) {
    case Web::Verdict::WrongHost:
      server.Events().Line(server.Robot(), "web: refused " + what + " from " + peer + ": Host '" +
                                               std::string(hostText) +
                                               "' is not this server (403)");
      Answer(http::status::forbidden,
             "the Host header must name this server: its address or localhost, with its port",
             true);
      return;
    case Web::Verdict::CrossOrigin:
      server.Events().Line(server.Robot(), "web: refused " + what + " from " + peer + ": Origin '" +
                                               std::string(*originText) +
                                               "' is not the console's own (403)");
      Answer(http::status::forbidden, "only the console's own page may use it", true);
      return;
    case Web::Verdict::NoToken:
      server.Events().Line(server.Robot(),
                           "web: refused " + what + " from " + peer + ": no valid token (401)");
      Answer(http::status::unauthorized,
             "give the token that rovikd logged at start, as ?token=... in the URL", true);
      return;
    case Web::Verdict::Allowed:
      break;
  }
  if (socketPath) {
    if (!websocket::is_upgrade(request)) {
      Answer(http::status::bad_request, "/ws is rovikd's WebSocket: open it as one", true);
      return;
    }
    // The session takes this connection's place in the count.
    handedOver = true;
    auto session =
        std::make_shared<WsSession>(stream.release_socket(), server, server.NextSessionId(), peer);
    session->Accept(parser->release());
    return;
  }
  if (asset == nullptr) {
    Answer(http::status::not_found, "rovikd serves its console at / and its WebSocket at /ws",
           !request.keep_alive());
    return;
  }
  Serve(*asset, head);
}

void HttpConnection::Answer(http::status status, const std::string& text, bool close) {
  http::response<http::string_body> answer{status, 11};
  answer.set(http::field::content_type, "text/plain; charset=utf-8");
  answer.body() = text + "\n";
  answer.keep_alive(!close);
  answer.prepare_payload();
  Write(std::move(answer));
}

void HttpConnection::Serve(const Web::Asset& asset, bool head) {
  http::response<http::string_body> answer{http::status::ok, parser->get().version()};
  answer.set(http::field::content_type, std::string(asset.contentType));
  answer.set(http::field::cache_control, "no-store");
  answer.set("X-Content-Type-Options", "nosniff");
  // No other site may frame the console (a hidden button over a real one).
  answer.set("X-Frame-Options", "DENY");
  answer.set(
      "Content-Security-Policy",
      "default-src 'self'; connect-src 'self'; img-src 'self' data:; frame-ancestors 'none'");
  answer.body() = std::string(asset.body);
  // The page learns the robot's topics from here; a namespace is a checked ROS
  // name, which needs no escaping in HTML.
  if (asset.path == "/index.html" && !server.Robot().empty()) {
    const std::string plain = "<meta name=\"topic-prefix\" content=\"/\">";
    if (const std::size_t at = answer.body().find(plain); at != std::string::npos) {
      answer.body().replace(at, plain.size(),
                            "<meta name=\"topic-prefix\" content=\"/" + server.Robot() + "/\">");
    }
  }
  // And whether the sensor board is served, so that it asks for those topics only then.
  if (asset.path == "/index.html" && server.ServesSensors()) {
    const std::string plain = "<meta name=\"sensors\" content=\"none\">";
    if (const std::size_t at = answer.body().find(plain); at != std::string::npos) {
      answer.body().replace(at, plain.size(),
                            "<meta name=\"sensors\" content=\"" + server.SensorsServed() + "\">");
    }
  }
  answer.keep_alive(parser->get().keep_alive());
  answer.prepare_payload();
  if (head) answer.body().clear();
  Write(std::move(answer));
}

void HttpConnection::Write(http::response<http::string_body> answer) {
  response = std::move(answer);
  response.set(http::field::server, "rovikd");
  http::async_write(stream, response,
                    [self = shared_from_this()](beast::error_code error, std::size_t) {
                      if (error) return;
                      if (!self->response.keep_alive()) {
                        beast::error_code ignored;
                        self->stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
                        return;
                      }
                      self->Read();
                    });
}

WsSession::WsSession(tcp::socket socket, WebServer& owner, std::uint64_t number, std::string from)
    : ws(std::move(socket)),
      server(owner),
      id(number),
      peer(std::move(from)),
      protocol(owner.Topics()) {
  owner.ServeSensorTopics(protocol);
}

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
  if (!outcome.refusal.empty() && !outcome.reply) outcome.reply = Web::StatusError(outcome.refusal);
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

}  // namespace

std::unique_ptr<FrontEnd> StartWebFrontEnd(RobotCore& robot, Log& log, const WebSettings& settings,
                                           const SensorFeed& sensors) {
  return std::make_unique<WebServer>(robot, log, settings, sensors);
}

}  // namespace Rovikd
