/*
 * Serves line commands over a Unix stream socket from one background thread. The constructor
 * claims the path in its caller's thread, so a refusal reaches the caller as an exception, and
 * then starts Serve. Serve sleeps in poll; bytes go from Receive through TakeLines, which cuts out
 * whole lines, to Answer, which appends the handler's reply to that client's output for Send. The
 * client list belongs to the serving thread until the destructor has woken and joined it, and only
 * then are the remaining descriptors closed.
 */
#include "ControlSocket.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <list>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

namespace RcmSim {
namespace {

// A client that sends faster than it reads waits until its answers are out.
constexpr std::size_t kReadChunk = 4096;

std::string Reason(int error) { return std::strerror(error); }

void CloseIfOpen(int& fd) {
  if (fd >= 0) {
    ::close(fd);
    fd = -1;
  }
}

// The size check leaves room for the terminating zero, which the value-initialised struct
// supplies: with a sun_path of 108 bytes the longest path is 107.
sockaddr_un Address(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof address.sun_path) {
    throw std::runtime_error("--control: a socket path has 1 to " +
                             std::to_string(sizeof address.sun_path - 1) + " bytes, not " +
                             std::to_string(path.size()) + "; choose a shorter one");
  }
  std::memcpy(address.sun_path, path.data(), path.size());
  return address;
}

int NewSocket() {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("--control: socket: " + Reason(errno));
  return fd;
}

// Whether a program accepts connections at `address`, as a live simulator does.
bool Served(const sockaddr_un& address) {
  int probe = NewSocket();
  const bool served =
      ::connect(probe, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  // Saved before CloseIfOpen, because close may overwrite errno.
  const int error = errno;
  CloseIfOpen(probe);
  // ECONNREFUSED means a socket file without a listener, the one failure that lets Listen unlink
  // the file. Any other failure leaves the question open, so it throws and the file stays.
  if (!served && error != ECONNREFUSED) {
    throw std::runtime_error(std::string("--control: cannot tell whether ") + address.sun_path +
                             " is still served: " + Reason(error));
  }
  return served;
}

}  // namespace

struct ControlSocket::Impl {
  struct Client {
    int fd = -1;
    std::string input;      // received, not yet a whole line
    std::string output;     // answers not yet sent
    bool skipping = false;  // inside a line too long, until its end
    bool ended = false;     // the client sends no more
  };

  void Listen();
  void Serve();
  void Accept();
  // False once the client is done with or gone.
  bool Receive(Client& client);
  bool Send(Client& client);
  void TakeLines(Client& client, bool atEnd);
  void Answer(Client& client, std::string_view line);

  std::string path;
  Handler handler;
  int listener = -1;
  // Device and inode identify the file bound here, since the path alone may later name another
  // one. The inode stays 0 until stat has found that file, which tells the constructor's cleanup
  // to leave the path alone.
  dev_t device = 0;
  ino_t inode = 0;
  // A pipe that only serves to end poll: the destructor writes one byte after setting stopping,
  // and Serve returns without reading it.
  int wakeRead = -1;
  int wakeWrite = -1;
  std::atomic<bool> stopping{false};
  std::list<Client> clients;  // the serving thread's alone
  std::thread serving;
};

void ControlSocket::Impl::Listen() {
  const sockaddr_un address = Address(path);
  listener = NewSocket();
  const auto* where = reinterpret_cast<const sockaddr*>(&address);
  if (::bind(listener, where, sizeof address) != 0) {
    const int error = errno;
    struct stat status {};
    // lstat does not follow a symbolic link, so a link at the path is refused as no socket, even
    // if it leads to one.
    if (error != EADDRINUSE || ::lstat(path.c_str(), &status) != 0) {
      throw std::runtime_error("--control: cannot listen at " + path + ": " + Reason(error));
    }
    if (!S_ISSOCK(status.st_mode)) {
      throw std::runtime_error("--control: " + path +
                               " exists and is not a socket; remove it or choose another path");
    }
    if (Served(address)) {
      throw std::runtime_error("--control: " + path +
                               " is served by a running program (another rcm-sim?); stop it "
                               "or choose another path");
    }
    // Nothing listens there: its simulator ended without removing it.
    ::unlink(path.c_str());
    if (::bind(listener, where, sizeof address) != 0) {
      throw std::runtime_error("--control: cannot listen at " + path + ": " + Reason(errno));
    }
  }
  // Faults are this user's business.
  ::chmod(path.c_str(), 0600);
  struct stat status {};
  if (::stat(path.c_str(), &status) == 0) {
    device = status.st_dev;
    inode = status.st_ino;
  }
  // Connections are refused until this call, so the chmod above has run before a client can get
  // in.
  if (::listen(listener, 16) != 0) {
    throw std::runtime_error("--control: listen: " + Reason(errno));
  }
  std::array<int, 2> pipeEnds{};
  if (::pipe2(pipeEnds.data(), O_CLOEXEC | O_NONBLOCK) != 0) {
    throw std::runtime_error("--control: pipe2: " + Reason(errno));
  }
  wakeRead = pipeEnds[0];
  wakeWrite = pipeEnds[1];
}

void ControlSocket::Impl::Serve() {
  std::vector<pollfd> fds;
  while (!stopping) {
    fds.clear();
    // Entries 0 and 1 are fixed; the clients follow from 2 in list order, the pairing the loop
    // over revents relies on.
    fds.push_back({listener, POLLIN, 0});
    fds.push_back({wakeRead, POLLIN, 0});
    for (const Client& client : clients) {
      // Nothing more is read from a client until its answers are out.
      const bool reading = client.output.empty() && !client.ended;
      fds.push_back(
          {client.fd,
           static_cast<short>((reading ? POLLIN : 0) | (client.output.empty() ? 0 : POLLOUT)), 0});
    }
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (stopping) return;
    std::size_t index = 2;
    // The index advances for an erased client too, because fds still has its entry.
    for (auto it = clients.begin(); it != clients.end(); ++index) {
      const short events = fds[index].revents;
      bool keep = true;
      // poll reports POLLHUP and POLLERR unasked, so Receive can run even for a client whose
      // answers are still waiting.
      if (events & (POLLIN | POLLHUP | POLLERR)) keep = Receive(*it);
      // Tries at once instead of waiting for POLLOUT. If the socket's buffer is full, the rest
      // stays in output and the next poll asks for POLLOUT.
      if (keep && !it->output.empty()) keep = Send(*it);
      if (keep && it->ended && it->output.empty()) keep = false;
      if (keep) {
        ++it;
      } else {
        CloseIfOpen(it->fd);
        it = clients.erase(it);
      }
    }
    // Accepting comes last: a client added before the loop would have no entry in fds.
    if (fds[0].revents & POLLIN) Accept();
  }
}

void ControlSocket::Impl::Accept() {
  const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
  if (fd < 0) return;
  if (clients.size() >= kMostClients) {
    const std::string refusal = "error more than " + std::to_string(kMostClients) +
                                " clients at once; close one and try again\n";
    [[maybe_unused]] const ssize_t ignored =
        ::send(fd, refusal.data(), refusal.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    ::close(fd);
    return;
  }
  clients.emplace_back().fd = fd;
}

bool ControlSocket::Impl::Receive(Client& client) {
  std::array<char, kReadChunk> buffer{};
  const ssize_t got = ::recv(client.fd, buffer.data(), buffer.size(), 0);
  // The socket does not block, so these three errors only mean nothing came this time; other
  // errors drop the client.
  if (got < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
  if (got == 0) {
    // A client that only shut its sending side still gets its answers.
    client.ended = true;
    TakeLines(client, true);
    return true;
  }
  client.input.append(buffer.data(), static_cast<std::size_t>(got));
  TakeLines(client, false);
  return true;
}

// Answers each complete line and keeps the unfinished rest: "hangup\nsil" answers "hangup" and
// leaves "sil" for the next bytes. While skipping, the next newline only ends the long line, whose
// error is already in output.
void ControlSocket::Impl::TakeLines(Client& client, bool atEnd) {
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = client.input.find('\n', start);
    if (end == std::string::npos) break;
    if (client.skipping) {
      client.skipping = false;
    } else {
      Answer(client, std::string_view(client.input).substr(start, end - start));
    }
    start = end + 1;
  }
  client.input.erase(0, start);
  // Room for a carriage return after the longest line.
  if (!client.skipping && client.input.size() > kLongestLine + 1) {
    client.output +=
        "error line longer than " + std::to_string(kLongestLine) + " bytes; one command a line\n";
    client.skipping = true;
  }
  // Dropping the skipped bytes keeps input from growing however long the line gets.
  if (client.skipping) client.input.clear();
  if (atEnd && !client.skipping && !client.input.empty()) Answer(client, client.input);
}

void ControlSocket::Impl::Answer(Client& client, std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  // A long line that arrives together with its newline never meets the check in TakeLines, so it
  // is caught here. The carriage return is already off and does not count.
  if (line.size() > kLongestLine) {
    client.output +=
        "error line longer than " + std::to_string(kLongestLine) + " bytes; one command a line\n";
    return;
  }
  client.output += handler(line) + "\n";
}

bool ControlSocket::Impl::Send(Client& client) {
  const ssize_t put =
      ::send(client.fd, client.output.data(), client.output.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  if (put < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
  // send may take only part of the output; the unsent tail stays in order for the next round.
  client.output.erase(0, static_cast<std::size_t>(put));
  return true;
}

ControlSocket::ControlSocket(std::string path, Handler handler) : impl(std::make_unique<Impl>()) {
  impl->path = std::move(path);
  impl->handler = std::move(handler);
  // The destructor does not run for a constructor that throws, so whatever Listen had opened is
  // released here.
  try {
    impl->Listen();
  } catch (...) {
    // A socket bound here and then given up is this one's to remove.
    if (impl->inode != 0) ::unlink(impl->path.c_str());
    CloseIfOpen(impl->listener);
    CloseIfOpen(impl->wakeRead);
    CloseIfOpen(impl->wakeWrite);
    throw;
  }
  Impl* state = impl.get();
  impl->serving = std::thread([state] { state->Serve(); });
}

ControlSocket::~ControlSocket() {
  impl->stopping = true;
  const char token = 1;
  [[maybe_unused]] const ssize_t ignored = ::write(impl->wakeWrite, &token, 1);
  // Joined before anything is closed, so that the thread cannot poll a closed descriptor or touch
  // the clients during the cleanup.
  impl->serving.join();
  for (Impl::Client& client : impl->clients) CloseIfOpen(client.fd);
  // Another simulator may have replaced a socket that looked dead; that one stays.
  struct stat status {};
  if (::stat(impl->path.c_str(), &status) == 0 && status.st_dev == impl->device &&
      status.st_ino == impl->inode) {
    ::unlink(impl->path.c_str());
  }
  CloseIfOpen(impl->listener);
  CloseIfOpen(impl->wakeRead);
  CloseIfOpen(impl->wakeWrite);
}

}  // namespace RcmSim
