// rovikd's web front end: how long a rosbridge publish on /cmd_vel takes from
// the WebSocket write to the simulated controller receiving the last packet
// of the Move it causes (median and p99), and how /odom reaches a subscribed
// client at 20 Hz: arrival periods and the age of each reading on arrival.
// Over this machine's loopback, with rovikd as its own process.
#include <algorithm>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include "RcmSim/SimulatedRcm.h"
#include "TestSupport/ChildProcess.h"
#include "UpdateClock.h"

namespace {

namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;
using Bench::MeanAndDeviation;
using Bench::MoveLatencies;
using Bench::Percentile;
using Bench::Periods;
using Bench::Spread;
using Bench::UpdateClock;
using namespace std::chrono_literals;

constexpr int kCommands = 200;
constexpr int kOdomMessages = 200;
constexpr double kOdomRate = 20.0;

std::unique_ptr<TestSupport::ChildProcess> StartRovikd(const std::string& port,
                                                       std::string& wsPort) {
  auto daemon = std::make_unique<TestSupport::ChildProcess>(
      std::vector<std::string>{ROVIKD, "--web", "127.0.0.1:0", "--port", port, "--cmd-timeout", "5",
                               "--rate", std::to_string(kOdomRate)},
      "");
  if (!daemon->WaitForErrors("web console at", 60s)) {
    throw std::runtime_error("rovikd did not start: " + daemon->Errors());
  }
  std::smatch found;
  const std::string errors = daemon->Errors();
  if (!std::regex_search(errors, found, std::regex("http://127\\.0\\.0\\.1:([0-9]+)/"))) {
    throw std::runtime_error("no URL in rovikd's log: " + errors);
  }
  wsPort = found[1];
  return daemon;
}

struct Client {
  net::io_context ioc;
  websocket::stream<tcp::socket> ws{ioc};
  explicit Client(const std::string& port) {
    tcp::resolver resolver(ioc);
    net::connect(ws.next_layer(), resolver.resolve("127.0.0.1", port));
    ws.handshake("127.0.0.1:" + port, "/ws");
    ws.text(true);
  }
  void Send(const nlohmann::json& message) { ws.write(net::buffer(message.dump())); }
  nlohmann::json Receive() {
    beast::flat_buffer buffer;
    ws.read(buffer);
    return nlohmann::json::parse(beast::buffers_to_string(buffer.data()));
  }
};

void CommandLatency() {
  UpdateClock updates;
  RcmSim::SimulatedRcm sim(updates.Options());
  std::string port;
  auto daemon = StartRovikd(sim.PortPath(), port);
  Client client(port);
  const std::vector<double> latencies = MoveLatencies(
      updates, kCommands,
      [](int i) {
        return nlohmann::json{
            {"op", "publish"},
            {"topic", "/cmd_vel"},
            {"msg", {{"linear", {{"x", i % 2 == 0 ? 0.1 : 0.2}}}, {"angular", {{"z", 0.0}}}}}};
      },
      [&](const nlohmann::json& publish) { client.Send(publish); });
  std::printf("rovikd web: publish on /cmd_vel to the simulator's last packet, %d commands\n",
              kCommands);
  std::printf("  %10s %10s\n", "median", "p99");
  std::printf("  %7.3f ms %7.3f ms\n", Percentile(latencies, 0.5), Percentile(latencies, 0.99));
}

void OdomDelivery() {
  RcmSim::SimulatedRcm sim;
  std::string port;
  auto daemon = StartRovikd(sim.PortPath(), port);
  Client client(port);
  client.Send({{"op", "subscribe"}, {"topic", "/odom"}});
  std::vector<Clock::time_point> arrivals;
  std::vector<double> ages;
  while (arrivals.size() < kOdomMessages + 1) {
    const nlohmann::json message = client.Receive();
    if (message.value("topic", "") != "/odom") continue;
    arrivals.push_back(Clock::now());
    const auto& stamp = message["msg"]["header"]["stamp"];
    const double read = stamp["sec"].get<double>() + stamp["nanosec"].get<double>() / 1e9;
    const double now =
        std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    ages.push_back((now - read) * 1000.0);
  }
  const Spread spread = MeanAndDeviation(Periods(arrivals));
  std::printf("\nrovikd web: /odom to a subscribed client at %g Hz, %d messages\n", kOdomRate,
              kOdomMessages);
  std::printf("  %11s  %11s  %11s  %11s\n", "mean period", "std dev", "age median", "age p99");
  std::printf("  %8.2f ms  %8.2f ms  %8.3f ms  %8.3f ms\n", spread.mean, spread.deviation,
              Percentile(ages, 0.5), Percentile(ages, 0.99));
}

}  // namespace

int main() {
  try {
    CommandLatency();
    OdomDelivery();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "rovikd-web-latency: %s\n", error.what());
    return 1;
  }
  return 0;
}
