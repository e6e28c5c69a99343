// hid-sim's control socket: a Unix socket taking one command a line while
// the command runs (SandboxOptions::controlSocket has the commands).
#pragma once

#include <poll.h>

#include <string>
#include <vector>

#include "MountNamespace.h"
#include "SystemFiles.h"

namespace SensorBoardSim {

// The reply to one command line: "ok" or "error WHY", with its newline.
std::string ControlReply(const std::string& line, BoardTree& tree);

class ControlChannel {
 public:
  // Listens at `path`, which must not exist; throws std::runtime_error otherwise.
  explicit ControlChannel(const std::string& path);
  // Takes the socket's file away.
  ~ControlChannel();
  ControlChannel(const ControlChannel&) = delete;
  ControlChannel& operator=(const ControlChannel&) = delete;

  // The descriptors to wait on, each for input.
  void AddTo(std::vector<pollfd>& waits) const;
  // Serves whatever `waits`, as filled by AddTo and then polled, says is ready.
  void Serve(const std::vector<pollfd>& waits, BoardTree& tree);

 private:
  struct Client {
    int fd;
    std::string pending;  // a line not yet ended
  };

  // False when the client is done or misbehaved and is to be closed.
  bool ServeClient(Client& client, BoardTree& tree);

  std::string path;
  FileDescriptor listener;
  std::vector<Client> clients;
};

}  // namespace SensorBoardSim
