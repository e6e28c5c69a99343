/*
 * Serves a Unix socket on which clients remove and add boards by text commands. In each round the
 * caller collects descriptors with AddTo, polls them and passes them to Serve, which reads from
 * the ready clients and then accepts new ones. ServeClient gathers bytes into lines, and
 * ControlReply turns each line into a call on the board tree and an answer.
 */
#include "ControlChannel.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <sstream>

namespace SensorBoardSim {

namespace {

constexpr std::size_t kMaxLineLength = 256;  // bytes; a command is a few words
// Used both as the listen backlog and as the limit on open clients.
constexpr std::size_t kMaxClients = 8;

bool ParseIndex(const std::string& text, unsigned& index) {
  // Nine digits stay below the 32-bit limit. The digit check comes first because stoul would
  // accept a sign or leading spaces.
  if (text.empty() || text.size() > 9 ||
      text.find_first_not_of("0123456789") != std::string::npos) {
    return false;
  }
  index = static_cast<unsigned>(std::stoul(text));
  return true;
}

}  // namespace

std::string ControlReply(const std::string& line, BoardTree& tree) {
  std::istringstream words(line);
  std::string verb;
  std::string argument;
  std::string extra;
  // Words that are missing stay empty: "remove" alone fails for want of an index, while "remove 0
  // 1" fills `extra` and is refused as unknown.
  words >> verb >> argument >> extra;
  unsigned index = 0;
  if ((verb != "remove" && verb != "add") || !extra.empty()) {
    return "error unknown command \"" + line + "\"; the commands are remove INDEX and add INDEX\n";
  }
  if (!ParseIndex(argument, index)) {
    return "error " + verb + " needs a board index, got \"" + argument + "\"\n";
  }
  const std::string why = verb == "remove" ? tree.Remove(index) : tree.Add(index);
  return why.empty() ? "ok\n" : "error " + why + "\n";
}

ControlChannel::ControlChannel(const std::string& socketPath) : path(socketPath) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // A path as long as sun_path is refused too, since the copy below includes the terminating zero.
  if (path.empty() || path.size() >= sizeof address.sun_path) {
    throw std::runtime_error("the control socket's path \"" + path + "\" is empty or too long");
  }
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  listener.Reset(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (listener.Get() < 0) {
    throw SystemError("socket");
  }
  if (bind(listener.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    path.clear();  // not ours to remove
    throw SystemError("bind the control socket " + socketPath);
  }
  if (listen(listener.Get(), static_cast<int>(kMaxClients)) != 0) {
    throw SystemError("listen on the control socket " + path);
  }
}

ControlChannel::~ControlChannel() {
  for (const Client& client : clients) {
    close(client.fd);
  }
  if (!path.empty()) {
    unlink(path.c_str());
  }
}

void ControlChannel::AddTo(std::vector<pollfd>& waits) const {
  waits.push_back({listener.Get(), POLLIN, 0});
  for (const Client& client : clients) {
    waits.push_back({client.fd, POLLIN, 0});
  }
}

// Clients come before the listener, so a new connection that gets a just-closed descriptor's
// number is not matched with the old poll result. It also frees places before the limit is
// checked.
void ControlChannel::Serve(const std::vector<pollfd>& waits, BoardTree& tree) {
  for (std::size_t i = 0; i < clients.size();) {
    const pollfd* wait = nullptr;
    for (const pollfd& candidate : waits) {
      if (candidate.fd == clients[i].fd) {
        wait = &candidate;
      }
    }
    // Hang-ups and errors count as ready too; the read then fails or gives 0 and the client is
    // dropped.
    if (wait != nullptr && wait->revents != 0 && !ServeClient(clients[i], tree)) {
      close(clients[i].fd);
      clients.erase(clients.begin() + static_cast<std::ptrdiff_t>(i));
      // The erase moved the next client to position `i`, so `i` must not advance.
      continue;
    }
    ++i;
  }
  for (const pollfd& wait : waits) {
    if (wait.fd != listener.Get() || wait.revents == 0) {
      continue;
    }
    const int client = accept4(listener.Get(), nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) {
      continue;
    }
    // Accepted first and then closed, as a connection left waiting would keep the listener ready
    // and poll would return at once each time.
    if (clients.size() >= kMaxClients) {
      close(client);
      continue;
    }
    clients.push_back({client, {}});
  }
}

bool ControlChannel::ServeClient(Client& client, BoardTree& tree) {
  char chunk[512];
  const ssize_t count = read(client.fd, chunk, sizeof chunk);
  if (count < 0 && errno == EINTR) {
    return true;
  }
  if (count <= 0) {
    return false;
  }
  // A command may arrive in pieces: "remo" waits here until "ve 0" and its newline follow. One
  // read may also hold several commands, answered in order.
  client.pending.append(chunk, static_cast<std::size_t>(count));
  for (std::size_t end = client.pending.find('\n'); end != std::string::npos;
       end = client.pending.find('\n')) {
    std::string line = client.pending.substr(0, end);
    client.pending.erase(0, end + 1);
    if (!line.empty() && line.back() == '\r') {
      line.pop_back();
    }
    const std::string reply = ControlReply(line, tree);
    // MSG_NOSIGNAL makes a vanished client an error here instead of a SIGPIPE, which would by
    // default end the process.
    if (send(client.fd, reply.data(), reply.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(reply.size())) {
      return false;
    }
  }
  // Measures only the unfinished rest: 256 bytes may wait for their newline, 257 close the client.
  return client.pending.size() <= kMaxLineLength;
}

}  // namespace SensorBoardSim
