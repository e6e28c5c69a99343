/*
 * Runs the web server: it listens, hands each accepted socket to a connection object, and
 * broadcasts odometry, sensor readings and diagnostics to the live sessions in both protocols'
 * forms. The constructor does all the set-up and starts the io_context's thread last. From then on
 * the robot's and the board's callbacks only post work to that thread, where the messages are
 * built and the sessions walked. Commands come the other way through Drive, which remembers who
 * drove last so that Gone can report that client's leaving. Stop detaches the sources, closes
 * everything on that same thread and joins it.
 */
#include "web/WebFrontEnd.h"

#include <utility>

#include "LinkDiagnostics.h"
#include "web/CdrMessages.h"
#include "web/FoxgloveSession.h"
#include "web/HttpConnection.h"
#include "web/MessageDefinitions.h"
#include "web/WebServer.h"
#include "web/WsSession.h"

namespace Rovikd {

namespace Web {

std::string Peer(const tcp::socket& socket) {
  // The error_code form is needed because a peer that has already gone has no remote endpoint, and
  // the other overload would throw.
  beast::error_code error;
  const tcp::endpoint peer = socket.remote_endpoint(error);
  return error ? std::string("an unknown peer")
               : peer.address().to_string() + ":" + std::to_string(peer.port());
}

namespace {

// Dereferences both file names, so callers check first that both are set. The problem comes back
// as text, for the server to throw and CertificateProblem to return.
std::optional<std::string> LoadInto(net::ssl::context& context, const WebSettings& settings) {
  // With these versions off, TLS 1.2 is the oldest a client can negotiate.
  context.set_options(net::ssl::context::default_workarounds | net::ssl::context::no_sslv2 |
                      net::ssl::context::no_sslv3 | net::ssl::context::no_tlsv1 |
                      net::ssl::context::no_tlsv1_1 | net::ssl::context::single_dh_use);
  beast::error_code error;
  // The certificate goes in before the key, since loading the key is what compares the two.
  context.use_certificate_chain_file(*settings.certificateFile, error);
  if (error) {
    return "cannot use the certificate " + *settings.certificateFile + ": " + error.message() +
           "; give --web-cert a PEM file with the certificate (and its chain)";
  }
  // OpenSSL checks here that the key is the certificate's.
  context.use_private_key_file(*settings.keyFile, net::ssl::context::pem, error);
  if (error) {
    return "cannot use the key " + *settings.keyFile + ": " + error.message() +
           "; give --web-key the PEM file of the certificate's private key";
  }
  return std::nullopt;
}

std::uint64_t Nanoseconds(std::chrono::system_clock::time_point when) {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch()).count());
}

}  // namespace

WebServer::WebServer(RobotCore& robot, Log& events, const WebSettings& settings,
                     const SensorFeed& feed)
    : core(robot),
      log(events),
      topics(TopicsFor(robot)),
      sensors(feed),
      sensorTopics(SensorTopicsFor(robot.Settings().name, robot.Settings().ros)),
      sendBuffer(settings.sendBufferBytes) {
  // Comes before the listening, so a bad file throws with no port taken; binding.tls below depends
  // on it too.
  LoadCertificate(settings);
  binding.address = settings.address;
  binding.tls = tls.has_value();
  if (settings.token) {
    binding.token = *settings.token;
  } else if (NeedsToken(settings.address)) {
    binding.token = RandomToken();
  }
  beast::error_code error;
  const net::ip::address address = net::ip::make_address_v4(settings.address, error);
  const tcp::endpoint endpoint(address, settings.port);
  // Each step runs only if those before it succeeded, so `error` still holds the first failure
  // when it is reported below.
  if (!error) acceptor.open(endpoint.protocol(), error);
  if (!error) acceptor.set_option(net::socket_base::reuse_address(true), error);
  if (!error) acceptor.bind(endpoint, error);
  if (!error) acceptor.listen(net::socket_base::max_listen_connections, error);
  if (error) {
    throw FrontEndFailure("web: cannot listen on " + settings.address + ":" +
                          std::to_string(settings.port) + ": " + error.message() +
                          "; choose another port (0 takes any free one) or address");
  }
  // Port 0 in the settings becomes a real port only at bind. The real one is needed for the Host
  // check, the URL and the listener on ::1.
  binding.port = acceptor.local_endpoint().port();
  if (settings.ipv6Loopback) ListenOnIpv6Loopback();
  // These calls only queue work: no handler runs before ioc.run(), and the queued accept keeps
  // run() from returning at once for want of work.
  Accept(acceptor);
  if (acceptor6.is_open()) Accept(acceptor6);
  SendDiagnostics();
  // Each reading goes to the io_context's thread, which alone touches the
  // connections; without one, that thread is not woken at all.
  readings = core.Subscribe([this](const OdometrySample& sample) {
    if (!connected) return;
    net::post(ioc, [this, sample] { SendReadings(sample); });
  });
  if (sensors.reader != nullptr) {
    sensorListener = sensors.reader->AddListener([this](const SensorReading& reading) {
      if (!connected) return;
      net::post(ioc, [this, reading] { SendSensorReadings(reading); });
    });
  }
  // Started last, so the members set above are complete before a handler on the new thread reads
  // them.
  io = std::thread([this] { ioc.run(); });
}

// With sensors 0 and 2 calibrated this gives "raw 0 2", and with no calibration just "raw". It
// does not look at the reader.
std::string WebServer::SensorsServed() const {
  std::string served = "raw";
  for (std::size_t i = 0; sensors.calibration && i < kIrSensorCount; ++i) {
    if (sensors.calibration->sensors[i]) served += " " + std::to_string(i);
  }
  return served;
}

// The topics allowed here, the channels in ServeSensorChannels and the broadcasts in
// SendSensorReadings follow the same calibration test; change them together, or a client could
// subscribe to a topic that stays silent.
void WebServer::ServeSensorTopics(RosbridgeSession& session) const {
  if (sensors.reader == nullptr) return;
  session.AddPublished(sensorTopics.raw,
                       {"std_msgs/msg/UInt8MultiArray", "std_msgs/UInt8MultiArray"});
  for (std::size_t i = 0; sensors.calibration && i < kIrSensorCount; ++i) {
    if (sensors.calibration->sensors[i]) {
      session.AddPublished(sensorTopics.ranges[i], {"sensor_msgs/msg/Range", "sensor_msgs/Range"});
    }
  }
}

void WebServer::ServeSensorChannels(FoxgloveSession& session) const {
  if (sensors.reader == nullptr) return;
  session.AddChannel(sensorTopics.raw, kUInt8MultiArrayType);
  for (std::size_t i = 0; sensors.calibration && i < kIrSensorCount; ++i) {
    if (sensors.calibration->sensors[i]) session.AddChannel(sensorTopics.ranges[i], kRangeType);
  }
}

// Each board reading on the io_context's thread, as the robot's readings are.
void WebServer::SendSensorReadings(const SensorReading& reading) {
  const std::uint64_t stamp = Nanoseconds(reading.stamp);
  // A publication holds the topic's address, not a copy, so it points at the server's own strings.
  // The two payloads, JSON and then CDR, are shared by the sessions.
  Broadcast({&sensorTopics.raw,
             std::make_shared<const std::string>(RawReadingMessage(sensorTopics, reading)),
             std::make_shared<const std::string>(RawReadingCdr(reading)), stamp});
  for (std::size_t i = 0; sensors.calibration && i < kIrSensorCount; ++i) {
    if (const auto& sensor = sensors.calibration->sensors[i]) {
      Broadcast(
          {&sensorTopics.ranges[i],
           std::make_shared<const std::string>(RangeMessage(sensorTopics, i, *sensor, reading)),
           std::make_shared<const std::string>(RangeCdr(sensorTopics, i, *sensor, reading)),
           stamp});
    }
  }
}

std::string WebServer::Describe() const {
  std::string url =
      (tls ? "https://" : "http://") + binding.address + ":" + std::to_string(binding.port) + "/";
  if (!binding.token.empty()) url += "?token=" + binding.token;
  return "web console at " + url +
         " (rosbridge and foxglove.websocket.v1 WebSocket at /ws, topics " + topics.cmdVel + ", " +
         topics.setPose + ", " + topics.odom + (topics.ros.tf ? ", " + topics.tf : std::string()) +
         ", " + topics.diagnostics +
         (sensors.reader != nullptr ? ", " + sensorTopics.raw : std::string()) + ")";
}

void WebServer::Stop() {
  // Only the first call shuts down; a later one just joins the thread if that is still to be done.
  if (stopping.exchange(true)) {
    if (io.joinable()) io.join();
    return;
  }
  readings.Reset();
  if (sensors.reader != nullptr) sensors.reader->RemoveListener(sensorListener);
  // The connections' handlers left pending go with the io_context.
  net::post(ioc, [this] {
    // Posted, not done by the caller, because the sockets, timers and sessions are used on the
    // io_context's thread without a lock.
    beast::error_code ignored;
    diagnosticsTimer.cancel();
    acceptor.close(ignored);
    acceptor6.close(ignored);
    refusalSummary.cancel();
    // The cancelled summary timer logs nothing, so refusals counted since the last line are
    // written here.
    LogRefusals(refusals.Flush(std::chrono::steady_clock::now()));
    for (auto& [number, session] : sessions) {
      if (auto live = session.lock()) live->Close();
    }
    // Comes last, since handlers not yet run stay unrun after it.
    ioc.stop();
  });
  if (io.joinable()) io.join();
}

// As the DDS front end and diff_drive_controller: a command stamped longer ago
// than the command time-out, by the system clock, is dropped.
void WebServer::Drive(std::uint64_t number, const Twist& twist) {
  if (stopping) return;
  if (twist.stamp) {
    const double age =
        std::chrono::duration<double>(std::chrono::system_clock::now() - *twist.stamp).count();
    const double timeout = core.Settings().commandTimeout;
    // With a time-out of 0.5 s, a command stamped 0.7 s ago is dropped and one exactly 0.5 s old
    // is taken. A stamp in the future gives a negative age and passes.
    if (age > timeout) {
      const auto now = RepeatedEvent::Clock::now();
      // Taken before this command is added, so that the count covers only those dropped earlier.
      const RepeatedEvent::Summary earlier = stale.Take(now);
      if (stale.Add(now)) {
        std::string line = Format(
            "web: %s: dropped a command stamped %.3f s ago, older than the command time-out of "
            "%g s; check the client's clock",
            topics.cmdVel.c_str(), age, timeout);
        if (earlier.count > 0) {
          line += Format(" (%llu more before it)", static_cast<unsigned long long>(earlier.count));
        }
        log.Line(Robot(), line);
      }
      // Returns before `commander` is set: a client whose command was dropped does not become the
      // one that drove last.
      return;
    }
  }
  commander = number;
  core.Drive(twist.v, twist.w);
}

// If client 3 drove and then client 5, the leaving of 3 changes nothing for the wheels, while that
// of 5 is reported to the core. 0 stands for nobody, so no connection may have that number.
void WebServer::Gone(std::uint64_t number, const std::string& peer) {
  sessions.erase(number);
  // Once the last session is gone this turns false, and the reading callbacks stop posting.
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
  // Set before bind: a socket that also took IPv4 could clash with the listener already on this
  // port.
  if (!error) acceptor6.set_option(net::ip::v6_only(true), error);
  if (!error) acceptor6.set_option(net::socket_base::reuse_address(true), error);
  if (!error) acceptor6.bind(endpoint, error);
  if (!error) acceptor6.listen(net::socket_base::max_listen_connections, error);
  if (error) {
    beast::error_code ignored;
    // Closed again so that the constructor's is_open() test skips it; the failure is logged and
    // not thrown.
    acceptor6.close(ignored);
    log.Line(Robot(), "web: not on [::1]:" + std::to_string(binding.port) + ": " + error.message() +
                          "; 127.0.0.1 only");
    return;
  }
  // Set only once listening has worked, since it is what lets a request name [::1] as its Host.
  binding.ipv6Loopback = true;
}

void WebServer::Accept(tcp::acceptor& listening) {
  // The handler keeps a reference to the acceptor, so `listening` must be one of the server's
  // members, not a local.
  listening.async_accept([this, &listening](beast::error_code error, tcp::socket socket) {
    if (error) {
      // Closing the acceptor in Stop ends the wait with operation_aborted, and then no new accept
      // is queued.
      if (error != net::error::operation_aborted) {
        // Out of descriptors, say: the next accept may succeed.
        log.Line(Robot(), "web: accept failed: " + error.message());
        Accept(listening);
      }
      return;
    }
    if (open < kMaxConnections) {
      Connect(std::move(socket), false);
    } else {
      Refuse(std::move(socket));
    }
    Accept(listening);
  });
}

// `full` marks a connection that is only to be answered with 503. The pointer is not kept here, so
// the connection has to hold itself alive from Start() on.
void WebServer::Connect(tcp::socket socket, bool full) {
  if (tls) {
    std::make_shared<HttpConnection<TlsStream>>(TlsStream(std::move(socket), *tls), *this, full)
        ->Start();
  } else {
    std::make_shared<HttpConnection<PlainStream>>(PlainStream(std::move(socket)), *this, full)
        ->Start();
  }
}

// Read at start, so that a file that does not load is said before serving.
void WebServer::LoadCertificate(const WebSettings& settings) {
  // Without both files `tls` stays empty, and that is what makes Connect and the URL use plain
  // http.
  if (!settings.certificateFile || !settings.keyFile) return;
  tls.emplace(net::ssl::context::tls_server);
  if (auto problem = LoadInto(*tls, settings)) throw FrontEndFailure("web: " + *problem);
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
      // Cleared even when the wait was cancelled, so that a later run can set the timer again.
      summaryPending = false;
      if (!error) LogRefusals(refusals.Take(std::chrono::steady_clock::now()));
    });
  }
  // When this is skipped, the socket is closed as the parameter is destroyed.
  if (refusing < kMaxRefusing) Connect(std::move(socket), true);
}

void WebServer::LogRefusals(const RepeatedEvent::Summary& summary) {
  // A single refusal has its own line already, so a run with none after it adds nothing.
  if (summary.count == 0) return;
  log.Line(
      Robot(),
      Format("web: refused %llu more connection%s in %.1f s: already %zu "
             "connections (503, or closed unanswered while %zu were being refused)",
             static_cast<unsigned long long>(summary.count), summary.count == 1 ? "" : "s",
             std::chrono::duration<double>(summary.span).count(), kMaxConnections, kMaxRefusing));
}

void WebServer::Broadcast(const Publication& publication) {
  const auto now = std::chrono::steady_clock::now();
  for (auto& [number, session] : sessions) {
    // The map holds weak pointers, so a session that has ended but is not yet erased is passed
    // over. Deliver must not lead to Gone within this call, as erasing the entry would break the
    // loop.
    if (auto live = session.lock()) live->Deliver(publication, now);
  }
}

// Each reading in each protocol's form, made once for every client.
void WebServer::SendReadings(const OdometrySample& sample) {
  const std::uint64_t stamp = Nanoseconds(sample.stamp);
  Broadcast({&topics.odom, std::make_shared<const std::string>(OdometryMessage(topics, sample)),
             std::make_shared<const std::string>(OdometryCdr(topics, sample)), stamp});
  // With --no-tf another node publishes the transform.
  if (topics.ros.tf) {
    Broadcast(
        {&topics.tf, nullptr, std::make_shared<const std::string>(TfCdr(topics, sample)), stamp});
  }
}

// Once a second on the io_context's thread, from its first run on.
void WebServer::SendDiagnostics() {
  // Without sessions no message is built, but the timer below is still set, so the status resumes
  // by itself when a client comes.
  if (!sessions.empty()) {
    const LinkHealth health = core.Health();
    const auto now = std::chrono::system_clock::now();
    std::vector<DiagnosticValue> values = DiagnosticValues(health);
    values.push_back({"web messages dropped (slow clients)", std::to_string(dropped)});
    Broadcast({&topics.diagnostics,
               std::make_shared<const std::string>(DiagnosticsMessage(topics, health, values, now)),
               std::make_shared<const std::string>(DiagnosticsCdr(health, values, now)),
               Nanoseconds(now)});
    // The board's status is a second message on the same topic, with the same stamp as the link's.
    if (sensors.reader != nullptr) {
      const SensorHealth board = sensors.reader->Health();
      Broadcast({&topics.diagnostics,
                 std::make_shared<const std::string>(
                     SensorDiagnosticsMessage(topics.diagnostics, board, now)),
                 std::make_shared<const std::string>(SensorDiagnosticsCdr(board, now)),
                 Nanoseconds(now)});
    }
  }
  // Counted from the last expiry and not from now, so delays do not add up: a tick due at 10.00 s
  // but handled at 10.03 s is still followed by one at 11.00 s.
  diagnosticsTimer.expires_at(diagnosticsTimer.expiry() + kDiagnosticsPeriod);
  diagnosticsTimer.async_wait([this](beast::error_code error) {
    if (!error) SendDiagnostics();
  });
}

}  // namespace Web

std::optional<std::string> CertificateProblem(const WebSettings& settings) {
  if (!settings.certificateFile || !settings.keyFile) return std::nullopt;
  // A context for this check alone, so the files can be tried without a server or a port.
  Web::net::ssl::context context(Web::net::ssl::context::tls_server);
  return Web::LoadInto(context, settings);
}

std::unique_ptr<FrontEnd> StartWebFrontEnd(RobotCore& robot, Log& log, const WebSettings& settings,
                                           const SensorFeed& sensors) {
  // The constructor does the listening and throws on failure, so a pointer returned from here is
  // to a server already started.
  return std::make_unique<Web::WebServer>(robot, log, settings, sensors);
}

}  // namespace Rovikd
