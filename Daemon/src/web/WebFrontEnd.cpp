#include "web/WebFrontEnd.h"

#include <utility>

#include "web/HttpConnection.h"
#include "web/WebServer.h"
#include "web/WsSession.h"

namespace Rovikd {

namespace Web {

std::string Peer(const tcp::socket& socket) {
  beast::error_code error;
  const tcp::endpoint peer = socket.remote_endpoint(error);
  return error ? std::string("an unknown peer")
               : peer.address().to_string() + ":" + std::to_string(peer.port());
}

WebServer::WebServer(RobotCore& robot, Log& events, const WebSettings& settings)
    : core(robot), log(events), topics(TopicsFor(robot.Settings().name)) {
  binding.address = settings.address;
  if (settings.token) {
    binding.token = *settings.token;
  } else if (NeedsToken(settings.address)) {
    binding.token = RandomToken();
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
      Broadcast(topics.odom, std::make_shared<const std::string>(OdometryMessage(topics, sample)));
    });
  });
  io = std::thread([this] { ioc.run(); });
}

std::string WebServer::Describe() const {
  std::string url = "http://" + binding.address + ":" + std::to_string(binding.port) + "/";
  if (!binding.token.empty()) url += "?token=" + binding.token;
  return "web console at " + url + " (rosbridge WebSocket at /ws, topics " + topics.cmdVel + ", " +
         topics.odom + ", " + topics.diagnostics + ")";
}

void WebServer::Stop() {
  if (stopping.exchange(true)) {
    if (io.joinable()) io.join();
    return;
  }
  readings.Reset();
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

void WebServer::Drive(std::uint64_t number, const Twist& twist) {
  if (stopping) return;
  commander = number;
  core.Drive(twist.v, twist.w);
}

void WebServer::Gone(std::uint64_t number, const std::string& peer) {
  sessions.erase(number);
  connected = !sessions.empty();
  if (commander == number) {
    commander = 0;
    if (!stopping) core.CommanderGone("the web client at " + peer + " that drove last");
  }
}

// The same port on ::1; a machine without IPv6 on its loopback keeps 127.0.0.1 alone.
void WebServer::ListenOnIpv6Loopback() {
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
    log.Line(Robot(), "web: not on [::1]:" + std::to_string(binding.port) + ": " + error.message() +
                          "; 127.0.0.1 only");
    return;
  }
  binding.ipv6Loopback = true;
}

void WebServer::Accept(tcp::acceptor& listening) {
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
void WebServer::Refuse(tcp::socket socket) {
  if (refusals.Add(std::chrono::steady_clock::now())) {
    log.Line(Robot(), Format("web: refused %s: already %zu connections (503)", Peer(socket).c_str(),
                             kMaxConnections));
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

void WebServer::LogRefusals(const RepeatedEvent::Summary& summary) {
  if (summary.count == 0) return;
  log.Line(
      Robot(),
      Format("web: refused %llu more connection%s in %.1f s: already %zu "
             "connections (503, or closed unanswered while %zu were being refused)",
             static_cast<unsigned long long>(summary.count), summary.count == 1 ? "" : "s",
             std::chrono::duration<double>(summary.span).count(), kMaxConnections, kMaxRefusing));
}

void WebServer::Broadcast(const std::string& topic, const Message& message) {
  const auto now = std::chrono::steady_clock::now();
  for (auto& [number, session] : sessions) {
    if (auto live = session.lock()) live->Deliver(topic, message, now);
  }
}

// Once a second on the io_context's thread, from its first run on.
void WebServer::SendDiagnostics() {
  if (!sessions.empty()) {
    Broadcast(topics.diagnostics, std::make_shared<const std::string>(DiagnosticsMessage(
                                      topics, core.Health(), std::chrono::system_clock::now())));
  }
  diagnosticsTimer.expires_at(diagnosticsTimer.expiry() + kDiagnosticsPeriod);
  diagnosticsTimer.async_wait([this](beast::error_code error) {
    if (!error) SendDiagnostics();
  });
}

}  // namespace Web

std::unique_ptr<FrontEnd> StartWebFrontEnd(RobotCore& robot, Log& log,
                                           const WebSettings& settings) {
  return std::make_unique<Web::WebServer>(robot, log, settings);
}

}  // namespace Rovikd
