/*
 * Sends one line over a Unix stream socket and returns the one-line answer without its newline, or
 * an empty string when connecting or sending fails.
 */
#include "SensorBoardSim/ControlClient.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include "SystemFiles.h"

namespace SensorBoardSim {

std::string SendControl(const std::string& socketPath, const std::string& line) {
  const FileDescriptor fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
  const std::string request = line + "\n";
  std::string reply;
  // MSG_NOSIGNAL turns a peer that has hung up into a failed send, where SIGPIPE would by default
  // end the calling process.
  if (fd.Get() < 0 ||
      connect(fd.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      send(fd.Get(), request.data(), request.size(), MSG_NOSIGNAL) !=
          static_cast<ssize_t>(request.size())) {
    return reply;
  }
  char c = 0;
  while (read(fd.Get(), &c, 1) == 1 && c != '\n') {
    reply += c;
  }
  return reply;
}

}  // namespace SensorBoardSim
