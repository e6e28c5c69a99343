// rovikd's web front end: how long a rosbridge publish on /cmd_vel takes from
// the WebSocket write to the simulated controller receiving the last packet
// of the Move it causes (median and p99), beside a minimal relay that does
// the same exchanges, taking turns command by command; and how /odom reaches
// a subscribed client at 20 Hz: arrival periods and the age of each reading
// on arrival. Over this machine's loopback, each server its own process.
#include <algorithm>
#include <array>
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
#include <thread>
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
using Bench::MoveLatency;
using Bench::Percentile;
using Bench::Periods;
using Bench::Spread;
using Bench::UpdateClock;
using namespace std::chrono_literals;

// Even, so each side goes first in 100 rounds. With 200 samples, Percentile picks sorted index 100
// for the median (0.5 * 199 + 0.5) and 197 for p99 (0.99 * 199 + 0.5, cut to a whole number).
constexpr int kCommands = 200;
constexpr int kOdomMessages = 200;
constexpr double kOdomRate = 20.0;

// Starts `command` and finds the loopback port it serves on in its log.
std::unique_ptr<TestSupport::ChildProcess> StartServer(const std::vector<std::string>& command,
                                                      const std::string& ready,
                                                      const std::string& portPattern,
                                                      std::string& wsPort) {
  auto server = std::make_unique<TestSupport::ChildProcess>(command, "");
  if (!server->WaitForErrors(ready, 60s)) {
    throw std::runtime_error(command[0] + " did not start: " + server->Errors());
  }
  std::smatch found;
  // The match results keep iterators into the searched string, so the log needs a named copy that
  // lives until the port has been copied out of them.
  const std::string errors = server->Errors();
  if (!std::regex_search(errors, found, std::regex(portPattern))) {
    throw std::runtime_error("no port in the log of " + command[0] + ": " + errors);
  }
  // Group 1 holds the digits alone. The caller's string is written only on success; both failures
  // above throw first.
  wsPort = found[1];
  return server;
}

// `port` is the simulator's serial path, while `wsPort` receives the TCP port. Asking for port 0
// lets the system pick a free one, so the number is known only from the log.
std::unique_ptr<TestSupport::ChildProcess> StartRovikd(const std::string& port,
                                                      std::string& wsPort) {
  return StartServer({ROVIKD, "--web", "127.0.0.1:0", "--port", port, "--cmd-timeout", "5",
                      "--rate", std::to_string(kOdomRate)},
                     "web console at", "http://127\\.0\\.0\\.1:([0-9]+)/", wsPort);
}

// A blocking WebSocket client: every call finishes on the calling thread, so nothing has to run
// `ioc`. `ioc` is declared before `ws` because the stream is built on it and must be destroyed
// first.
struct Client {
  net::io_context ioc;
  websocket::stream<tcp::socket> ws{ioc};
  explicit Client(const std::string& port) {
    tcp::resolver resolver(ioc);
    // The handshake travels over the TCP socket beneath the stream, so that socket has to be
    // connected first.
    net::connect(ws.next_layer(), resolver.resolve("127.0.0.1", port));
    ws.handshake("127.0.0.1:" + port, "/ws");
    ws.text(true);
  }
  // The dumped string is a temporary, which suffices because the write blocks until the whole
  // message has been handed over.
  void Send(const nlohmann::json& message) { ws.write(net::buffer(message.dump())); }
  // Waits without a time limit for one whole message; a closed connection or malformed JSON
  // throws.
  nlohmann::json Receive() {
    beast::flat_buffer buffer;
    ws.read(buffer);
    return nlohmann::json::parse(beast::buffers_to_string(buffer.data()));
  }
};

// The simulator's trace callback holds a pointer to `updates`, so the clock is declared first and
// destroyed last, after client, server and simulator.
struct Served {
  UpdateClock updates;
  std::unique_ptr<RcmSim::SimulatedRcm> sim;
  std::unique_ptr<TestSupport::ChildProcess> server;
  std::unique_ptr<Client> client;
  std::vector<double> latencies;
};

// rovikd and the minimal relay, command by command in turn, the order
// swapped every command so that neither always goes first.
void CommandLatency() {
  Served rovikd, minimal;
  for (Served* side : {&rovikd, &minimal}) {
    side->sim = std::make_unique<RcmSim::SimulatedRcm>(side->updates.Options());
  }
  std::string rovikdPort, minimalPort;
  rovikd.server = StartRovikd(rovikd.sim->PortPath(), rovikdPort);
  minimal.server =
      StartServer({MINIMAL_WEB_RELAY, minimal.sim->PortPath(), std::to_string(kOdomRate)},
                  "listening on", "127\\.0\\.0\\.1:([0-9]+)", minimalPort);
  rovikd.client = std::make_unique<Client>(rovikdPort);
  minimal.client = std::make_unique<Client>(minimalPort);
  for (int i = 0; i < kCommands; ++i) {
    // Built before the timing starts and shared by both sides. Turning it into text happens inside
    // Send, so that cost is in both latencies.
    const nlohmann::json publish{
        {"op", "publish"},
        {"topic", "/cmd_vel"},
        {"msg", {{"linear", {{"x", i % 2 == 0 ? 0.1 : 0.2}}}, {"angular", {{"z", 0.0}}}}}};
    for (Served* side : i % 2 == 0 ? std::array<Served*, 2>{&rovikd, &minimal}
                                   : std::array<Served*, 2>{&minimal, &rovikd}) {
      // Returns once this side's simulator has seen the Move's second update, so the two sides
      // never have a timed command under way together. A missing update throws after 5 s and ends
      // the run.
      side->latencies.push_back(
          MoveLatency(side->updates, [&] { side->client->Send(publish); }));
      std::this_thread::sleep_for(20ms);
    }
  }
  std::printf(
      "rovikd web: publish on /cmd_vel to the simulator's last packet, beside a minimal relay\n"
      "that reads the publish and calls Move, taking turns command by command (%d each)\n",
      kCommands);
  std::printf("  %10s %10s   %10s %10s   %7s\n", "median", "p99", "min med", "min p99", "ratio");
  // The last column divides the medians: 0.6 ms against 0.4 ms prints 1.50x, so above 1 means
  // rovikd is slower.
  const double median = Percentile(rovikd.latencies, 0.5);
  const double minimalMedian = Percentile(minimal.latencies, 0.5);
  std::printf("  %7.3f ms %7.3f ms   %7.3f ms %7.3f ms   %6.2fx\n", median,
              Percentile(rovikd.latencies, 0.99), minimalMedian,
              Percentile(minimal.latencies, 0.99), median / minimalMedian);
}

void OdomDelivery() {
  RcmSim::SimulatedRcm sim;
  std::string port;
  auto daemon = StartRovikd(sim.PortPath(), port);
  Client client(port);
  client.Send({{"op", "subscribe"}, {"topic", "/odom"}});
  std::vector<Clock::time_point> arrivals;
  std::vector<double> ages;
  // One arrival more than the periods wanted: 201 arrivals give 200 periods, though 201 ages.
  while (arrivals.size() < kOdomMessages + 1) {
    const nlohmann::json message = client.Receive();
    // Messages on other topics, or with none, count neither as arrivals nor as ages.
    if (message.value("topic", "") != "/odom") continue;
    arrivals.push_back(Clock::now());
    const auto& stamp = message["msg"]["header"]["stamp"];
    const double read = stamp["sec"].get<double>() + stamp["nanosec"].get<double>() / 1e9;
    // The stamp counts from the system clock's epoch, so age needs that clock, while periods use
    // the steady one. A stamp of 100 s and 250000000 ns read at 100.252 s gives 2 ms.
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
    // The command table is printed only after its last command, so a failure there leaves no
    // partial table; a failure in the odom part leaves the finished table standing.
    std::fprintf(stderr, "rovikd-web-latency: %s\n", error.what());
    return 1;
  }
  return 0;
}
