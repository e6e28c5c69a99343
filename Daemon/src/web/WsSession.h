// One WebSocket connection: its messages read within the limits and handed to
// the protocol it asked for (rosbridge, or Foxglove's), its replies and the
// readings it subscribed to queued within its send buffer. A client that
// reads slowly loses its oldest unsent readings, never delays another; a
// burst of commands read at once drives the robot by the newest only.
#pragma once

#include <boost/beast/http.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "web/ClientProtocol.h"
#include "web/WebServer.h"

namespace Rovikd::Web {

class WsSession : public std::enable_shared_from_this<WsSession> {
 public:
  virtual ~WsSession();
  void Deliver(const Publication& publication, std::chrono::steady_clock::time_point now);
  virtual void Close() = 0;

 protected:
  WsSession(WebServer& owner, std::uint64_t number, std::string from,
            std::unique_ptr<ClientProtocol> speaking);
  // Once the handshake is done.
  void Opened();
  // A whole message the transport read, before it reads the next; past
  // kMaxMessageBytes it is refused unread.
  void Received(std::string_view data, bool binary);
  void TooBig();
  // The transport's write of queue.front() ended.
  void Written(bool failed);
  // After the read that follows Received(): gives the newest command to the core once idle.
  void DriveWhenIdle();
  virtual void Write(const Outgoing& message) = 0;
  virtual void Read() = 0;
  // Bytes from the client wait in the socket, not read yet.
  virtual bool MoreWaiting() = 0;

  WebServer& server;
  std::uint64_t id;
  std::string peer;

 private:
  void Send(Outgoing message);
  // Why the connection's message was refused, for the log: `limit` names the
  // limit it met, said once a connection; any other reason is said once, up
  // to kMaxNoted of them.
  void Note(const std::string& reason, const char* limit = nullptr);

  std::unique_ptr<ClientProtocol> protocol;
  std::deque<Outgoing> queue;  // its front is being written while `writing`
  std::size_t queuedBytes = 0;
  bool writing = false;
  std::optional<Twist> pendingDrive;  // the newest command not yet given to the core
  std::uint64_t receivedCount = 0;
  bool drivePosted = false;
  std::set<std::string> noted;        // mistakes already on the log for this connection
  std::set<std::string> limitsNoted;  // limits already on the log for this connection
};

// A WebSocket session on `stream` (plain TCP, or TLS over it), after the
// upgrade `request` was read; speaks the subprotocol the request asked for.
template <class Stream>
void StartWsSession(Stream stream, WebServer& owner, std::string peer,
                    beast::http::request<beast::http::empty_body> request);

}  // namespace Rovikd::Web
