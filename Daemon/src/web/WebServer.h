// The web front end's server, as its connections see it: the limits they
// keep, the access rules, the robot's topics and the calls into the core. All
// of it is touched on the io_context's thread only, but for Stopping().
#pragma once

#include <atomic>
#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "FrontEnd.h"
#include "Log.h"
#include "RepeatedEvent.h"
#include "RobotCore.h"
#include "web/ClientProtocol.h"
#include "web/Rosbridge.h"
#include "web/SensorMessages.h"
#include "web/WebAccess.h"
#include "web/WebFrontEnd.h"

namespace Rovikd::Web {

namespace beast = boost::beast;
namespace net = boost::asio;
using tcp = net::ip::tcp;
using namespace std::chrono_literals;

constexpr std::size_t kMaxConnections = 16;
// Connections being refused are answered and closed; past this many more the
// socket is closed unanswered, so a flood costs no memory.
constexpr std::size_t kMaxRefusing = 16;
constexpr std::size_t kMaxMessageBytes = 64 * 1024;
// Up to this a longer message is answered with a status and the connection
// goes on; past it the connection closes with 1009, as WebSocket says.
constexpr std::size_t kMaxFrameBytes = 1024 * 1024;
constexpr std::uint32_t kMaxHeaderBytes = 8 * 1024;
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
// Stamped commands dropped as stale are logged at most this often, as a count.
constexpr auto kStaleLogInterval = 1s;

using PlainStream = beast::tcp_stream;
using TlsStream = beast::ssl_stream<beast::tcp_stream>;

// "ADDRESS:PORT" of the socket's peer, for the log.
std::string Peer(const tcp::socket& socket);

class WsSession;
class FoxgloveSession;

class WebServer : public FrontEnd {
 public:
  // Listens, or throws FrontEndFailure.
  WebServer(RobotCore& robot, Log& events, const WebSettings& settings, const SensorFeed& feed);
  ~WebServer() override { Stop(); }

  std::string Describe() const override;
  void Stop() override;

  // For the connections, on the io_context's thread only.
  const Web::Binding& Binding() const { return binding; }
  const Web::Topics& Topics() const { return topics; }
  Log& Events() { return log; }
  const std::string& Robot() const { return core.Settings().name; }
  bool Stopping() const { return stopping; }
  bool ServesSensors() const { return sensors.reader != nullptr; }
  // "raw", then the number of each sensor with a range: "raw 0 1 2".
  std::string SensorsServed() const;
  // The sensor board's topics, for a connection's rosbridge session to serve.
  void ServeSensorTopics(RosbridgeSession& session) const;
  // The same, as channels of a connection's Foxglove session.
  void ServeSensorChannels(FoxgloveSession& session) const;

  void Opened() { ++open; }
  void Closed() { --open; }
  void RefusalOpened() { ++refusing; }
  void RefusalClosed() { --refusing; }

  std::uint64_t NextSessionId() { return ++lastSessionId; }
  void Register(std::uint64_t number, const std::shared_ptr<WsSession>& session) {
    sessions[number] = session;
    connected = true;
  }
  net::io_context::executor_type Executor() { return ioc.get_executor(); }
  std::size_t SendBufferBytes() const { return sendBuffer; }
  // A message to a slow client did not fit its send buffer.
  void Dropped() { ++dropped; }
  // Drives by `twist`, but for a stamped one older than the command time-out.
  void Drive(std::uint64_t number, const Web::Twist& twist);
  void Gone(std::uint64_t number, const std::string& peer);

 private:
  void ListenOnIpv6Loopback();
  void Accept(tcp::acceptor& listening);
  void Refuse(tcp::socket socket);
  void LogRefusals(const RepeatedEvent::Summary& summary);
  void LoadCertificate(const WebSettings& settings);
  void Connect(tcp::socket socket, bool full);
  void Broadcast(const Publication& publication);
  void SendReadings(const OdometrySample& sample);
  void SendDiagnostics();
  void SendSensorReadings(const SensorReading& reading);

  RobotCore& core;
  Log& log;
  const Web::Topics topics;
  const SensorFeed sensors;
  const Web::SensorTopics sensorTopics;
  std::uint64_t sensorListener = 0;
  Web::Binding binding;
  const std::size_t sendBuffer;
  std::atomic<bool> stopping{false};
  // Touched on the io_context's thread only; declared before it, since the
  // connections it still holds when it goes update them.
  std::size_t open = 0;
  std::size_t refusing = 0;
  std::uint64_t lastSessionId = 0;
  std::uint64_t commander = 0;  // the session that drove last; 0 for none
  std::map<std::uint64_t, std::weak_ptr<WsSession>> sessions;
  std::atomic<bool> connected{false};  // sessions is not empty; read on the odometer's thread
  RepeatedEvent refusals{kRefusalSummaryPeriod};
  RepeatedEvent stale{kStaleLogInterval};  // stamped commands dropped for their age
  bool summaryPending = false;
  std::uint64_t dropped = 0;  // messages to slow clients, since the start
  std::optional<net::ssl::context> tls;

  net::io_context ioc{1};
  net::executor_work_guard<net::io_context::executor_type> work = net::make_work_guard(ioc);
  tcp::acceptor acceptor{ioc};
  tcp::acceptor acceptor6{ioc};
  net::steady_timer diagnosticsTimer{ioc, std::chrono::steady_clock::now()};
  RobotCore::Subscription readings;
  net::steady_timer refusalSummary{ioc};
  std::thread io;
};

}  // namespace Rovikd::Web
