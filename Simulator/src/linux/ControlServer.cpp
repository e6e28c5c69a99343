/*
 * Listens on a loopback TCP port and gives each client a simulator session of its own, whose
 * serial line appears as a COM port link in a Wine dosdevices folder. Run() polls the listener and
 * a wake pipe, starts one thread per accepted client and joins finished threads between events.
 * Each thread runs Serve(), which cuts the byte stream into request lines, hands them to its
 * ControlSession and sends back the replies. Stop() sets a flag and then writes to the pipe, so a
 * Run() blocked in poll notices it.
 */
#include "ControlServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <list>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>

#include "ControlSession.h"

namespace RcmSim {
namespace {

[[noreturn]] void ThrowSystemError(const std::string& what) {
  throw std::system_error(errno, std::system_category(), what);
}

// Resetting to -1 makes a second call harmless, so error paths and destructors can close
// everything without knowing how far the setup got.
void CloseIfOpen(int& fd) {
  if (fd >= 0) {
    ::close(fd);
    fd = -1;
  }
}

// send may accept only part of the text, so the loop goes on from the first unsent byte.
// MSG_NOSIGNAL turns a vanished client into a false return; without it SIGPIPE would end the whole
// process.
bool SendAll(int fd, const std::string& text) {
  std::size_t sent = 0;
  while (sent < text.size()) {
    const ssize_t put = ::send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    sent += static_cast<std::size_t>(put);
  }
  return true;
}

}  // namespace

struct ControlServer::Impl {
  struct Connection {
    int fd = -1;
    std::thread thread;
    // Set by the connection's own thread as its last act and read by Reap() on another thread,
    // hence atomic.
    std::atomic<bool> done{false};
  };

  void Serve(Connection& connection);
  std::string Link(const std::string& linePath, std::optional<unsigned> wanted,
                   std::string& linked);
  void Reap(bool all);

  std::string dosdevices;
  int listener = -1;
  int wakeRead = -1;
  int wakeWrite = -1;
  std::string address;
  std::atomic<bool> stopping{false};
  // A list, because each thread keeps a reference to its Connection: elements must not move when
  // others are added or erased.
  std::list<Connection> connections;  // touched by Run()'s thread only
};

void ControlServer::Impl::Serve(Connection& connection) {
  // Declared outside the session's block because the session's callback writes to it, and because
  // the name is still needed after the session has been destroyed.
  std::string linked;
  {
    ControlSession session([&](const std::string& linePath, std::optional<unsigned> wanted) {
      return Link(linePath, wanted, linked);
    });
    // Holds bytes received but not yet ended by a newline. One recv may bring half a request or
    // several: "a\nb\nc" yields the requests "a" and "b", and "c" waits for more input.
    std::string pending;
    std::array<char, 4096> buffer{};
    for (;;) {
      const ssize_t got = ::recv(connection.fd, buffer.data(), buffer.size(), 0);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      pending.append(buffer.data(), static_cast<std::size_t>(got));
      std::size_t end = 0;
      bool open = true;
      while (open && (end = pending.find('\n')) != std::string::npos) {
        std::string request = pending.substr(0, end);
        pending.erase(0, end + 1);
        if (!request.empty() && request.back() == '\r') request.pop_back();
        open = SendAll(connection.fd, session.Handle(request));
      }
      // A reply that could not be sent ends the connection just as a closed socket does; requests
      // still in the buffer are dropped.
      if (!open) break;
    }
  }
  // The simulator is gone with the session; its name goes too.
  if (!linked.empty()) ::unlink(linked.c_str());
  connection.done = true;
}

std::string ControlServer::Impl::Link(const std::string& linePath, std::optional<unsigned> wanted,
                                      std::string& linked) {
  // A wanted number makes the range one long: 5 tries com5 alone. Without one, the loop walks from
  // kFirstPort to kLastPort and takes the first free name.
  const unsigned first = wanted.value_or(kFirstPort);
  const unsigned last = wanted.value_or(kLastPort);
  if (first < 1 || last > kLastPort) {
    throw std::runtime_error("COM" + std::to_string(first) + " is outside COM1 to COM" +
                             std::to_string(kLastPort));
  }
  for (unsigned number = first; number <= last; ++number) {
    // Wine looks its COM ports up in lower case.
    const std::string name = dosdevices + "/com" + std::to_string(number);
    // symlink fails if the name exists, so checking and claiming are one step and two connections
    // cannot get the same port. Only EEXIST moves on to the next number; another error, such as a
    // missing permission, would hit the other names too.
    if (::symlink(linePath.c_str(), name.c_str()) == 0) {
      linked = name;
      return "COM" + std::to_string(number);
    }
    if (errno != EEXIST) ThrowSystemError("symlink " + name);
  }
  throw std::runtime_error(wanted ? "COM" + std::to_string(*wanted) + " is taken"
                                  : "no free COM port name left");
}

void ControlServer::Impl::Reap(bool all) {
  for (auto it = connections.begin(); it != connections.end();) {
    // Shutting the socket down makes a recv blocked in Serve() return, so the join below can
    // finish. The descriptor is closed only after the join, or its number could be reused while
    // the thread still uses it.
    if (all) ::shutdown(it->fd, SHUT_RDWR);
    if (all || it->done) {
      if (it->thread.joinable()) it->thread.join();
      CloseIfOpen(it->fd);
      it = connections.erase(it);
    } else {
      ++it;
    }
  }
}

ControlServer::ControlServer(const std::string& host, std::uint16_t port, std::string dosdevices)
    : impl(std::make_unique<Impl>()) {
  struct stat folder {};
  if (::stat(dosdevices.c_str(), &folder) != 0 || !S_ISDIR(folder.st_mode)) {
    throw std::runtime_error(dosdevices + " is not a folder");
  }
  impl->dosdevices = std::move(dosdevices);

  sockaddr_in where{};
  where.sin_family = AF_INET;
  where.sin_port = htons(port);
  // inet_pton accepts numeric addresses only, so the one supported name is translated by hand. Any
  // 127.x.y.z passes the check below, since only the top byte is compared.
  const std::string numeric = host == "localhost" ? "127.0.0.1" : host;
  // Anyone who reaches the channel can create links in the prefix: loopback only.
  if (::inet_pton(AF_INET, numeric.c_str(), &where.sin_addr) != 1 ||
      (ntohl(where.sin_addr.s_addr) >> 24) != 127) {
    throw std::runtime_error(host + " is not a loopback address");
  }
  try {
    impl->listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (impl->listener < 0) ThrowSystemError("socket");
    const int reuse = 1;
    ::setsockopt(impl->listener, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
    if (::bind(impl->listener, reinterpret_cast<const sockaddr*>(&where), sizeof where) != 0) {
      ThrowSystemError("bind " + host + ":" + std::to_string(port));
    }
    if (::listen(impl->listener, 16) != 0) ThrowSystemError("listen");
    // Port 0 lets the kernel choose a free port, so the real number is read back from the socket
    // before Address() can report it.
    socklen_t length = sizeof where;
    if (::getsockname(impl->listener, reinterpret_cast<sockaddr*>(&where), &length) != 0) {
      ThrowSystemError("getsockname");
    }
    impl->address = numeric + ":" + std::to_string(ntohs(where.sin_port));
    std::array<int, 2> pipeEnds{};
    if (::pipe2(pipeEnds.data(), O_CLOEXEC | O_NONBLOCK) != 0) ThrowSystemError("pipe2");
    impl->wakeRead = pipeEnds[0];
    impl->wakeWrite = pipeEnds[1];
  } catch (...) {
    // The destructor does not run when a constructor throws, so the descriptors opened so far are
    // closed here.
    CloseIfOpen(impl->listener);
    CloseIfOpen(impl->wakeRead);
    CloseIfOpen(impl->wakeWrite);
    throw;
  }
}

ControlServer::~ControlServer() {
  impl->Reap(true);
  CloseIfOpen(impl->listener);
  CloseIfOpen(impl->wakeRead);
  CloseIfOpen(impl->wakeWrite);
}

std::string ControlServer::Address() const { return impl->address; }

void ControlServer::Run() {
  while (!impl->stopping) {
    std::array<pollfd, 2> fds{};
    fds[0] = {impl->listener, POLLIN, 0};
    fds[1] = {impl->wakeRead, POLLIN, 0};
    // No timeout: only a client, Stop() or a signal ends the wait. Finished connections are
    // therefore reaped at the next such event, not at once.
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      ThrowSystemError("poll");
    }
    impl->Reap(false);
    if (impl->stopping || (fds[0].revents & POLLIN) == 0) continue;
    const int fd = ::accept4(impl->listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // Replies are small and awaited one by one: send each at once.
    const int noDelay = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);
    // The element must be in the list before its thread starts, as the thread works on it by
    // reference until Reap() has joined it.
    Impl::Connection& connection = impl->connections.emplace_back();
    connection.fd = fd;
    connection.thread = std::thread([this, &connection] { impl->Serve(connection); });
  }
  impl->Reap(true);
}

void ControlServer::Stop() {
  // The flag goes first, so that Run() finds it set when the pipe wakes it. The byte is never
  // read, and the flag is never cleared: a Run() started after Stop() returns without serving.
  impl->stopping = true;
  const char token = 1;
  [[maybe_unused]] const ssize_t ignored = ::write(impl->wakeWrite, &token, 1);
}

}  // namespace RcmSim
