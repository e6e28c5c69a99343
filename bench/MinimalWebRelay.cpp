// The least a web front end does to drive a robot, as the baseline of
// rovikd-web-latency: a WebSocket server on loopback that calls Move for each
// rosbridge publish on /cmd_vel, beside an odometer at the given rate, as
// rovikd reads the robot. No page, no token, no checks, no watchdog.
//   minimal-web-relay PORT RATE
// It says "listening on 127.0.0.1:N" on standard error once it serves, and
// serves one client after another until it is killed.
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <nlohmann/json.hpp>
#include <string>

#include "RovikDrive/RCMotion.h"

namespace {

namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;
using RovikSerialWrapper::RCMotion;

void Serve(tcp::socket socket, RCMotion& robot) {
  websocket::stream<tcp::socket> ws(std::move(socket));
  ws.accept();
  beast::flat_buffer buffer;
  for (;;) {
    ws.read(buffer);
    const nlohmann::json message =
        nlohmann::json::parse(beast::buffers_to_string(buffer.data()), nullptr, false);
    buffer.consume(buffer.size());
    if (message.is_object() && message.value("op", "") == "publish" &&
        message.value("topic", "") == "/cmd_vel") {
      const nlohmann::json& twist = message["msg"];
      robot.Move(twist["linear"].value("x", 0.0), twist["angular"].value("z", 0.0));
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: minimal-web-relay PORT RATE\n");
    return 2;
  }
  RCMotion robot;
  robot.SetOwnLock(true);
  robot.SetStopOnClose(true);
  robot.SetReplyTimeout(200, 1);
  if (!robot.RCMInit(argv[1])) return 1;
  robot.WheelInit();
  robot.OdometryInit(std::atof(argv[2]));
  net::io_context ioc;
  tcp::acceptor acceptor(ioc, {net::ip::make_address("127.0.0.1"), 0});
  std::fprintf(stderr, "listening on 127.0.0.1:%u\n",
               static_cast<unsigned>(acceptor.local_endpoint().port()));
  for (;;) {
    try {
      Serve(acceptor.accept(), robot);
    } catch (const std::exception&) {
      // The client went: wait for the next one.
    }
  }
}
