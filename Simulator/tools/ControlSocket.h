// rcm-sim's --control: a Unix stream socket that takes one command a line from
// any number of clients, one after another or at once, and answers each line
// with the one line a handler gives.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace RcmSim {

class ControlSocket {
 public:
  // The answer to one line, without its newline; called on the socket's own thread.
  using Handler = std::function<std::string(std::string_view line)>;

  // Longer lines are answered with an error and skipped to their end.
  static constexpr std::size_t kLongestLine = 256;
  // More clients at once are told so and closed.
  static constexpr std::size_t kMostClients = 16;

  // Listens at `path` and serves on a thread of its own. A socket file that
  // nothing listens on any more (its simulator was killed) is replaced; one that
  // something serves, or any other file, is refused with std::runtime_error
  // saying why and what to do.
  ControlSocket(std::string path, Handler handler);
  // Stops serving, closes every client and removes the socket if it is still this one's.
  ~ControlSocket();
  ControlSocket(const ControlSocket&) = delete;
  ControlSocket& operator=(const ControlSocket&) = delete;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl;
};

}  // namespace RcmSim
