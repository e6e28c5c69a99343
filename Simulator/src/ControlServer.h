// Serves the control channel on a loopback TCP port: each connection gets a
// simulator of its own, whose line is linked as DIR/comN so that a Wine prefix
// with DIR as its dosdevices folder sees it as COM port N. The connection's
// end destroys the simulator and removes the link.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace RcmSim {

class ControlServer {
 public:
  // Ports linked without a wish start here: every one of them needs the
  // device namespace prefix on Windows, as COM10 and above do.
  static constexpr unsigned kFirstPort = 10;
  static constexpr unsigned kLastPort = 255;

  // Listens on host:port (port 0 picks a free one). The host must be a
  // loopback address. Throws std::runtime_error when it cannot listen or
  // `dosdevices` is not a folder.
  ControlServer(const std::string& host, std::uint16_t port, std::string dosdevices);
  ~ControlServer();
  ControlServer(const ControlServer&) = delete;
  ControlServer& operator=(const ControlServer&) = delete;

  // "127.0.0.1:40123", the port as bound.
  std::string Address() const;
  // Accepts and serves connections until Stop(); then ends every connection.
  void Run();
  // Makes Run() return. Safe from any thread.
  void Stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl;
};

}  // namespace RcmSim
