// RcmSim::SimulatedRcm on Windows: every call is one request on the control
// channel of `rcm-sim --serve`, which runs the simulator on the machine that
// runs Wine. The channel's requests are listed in ControlProtocol.h.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "ControlProtocol.h"
#include "RcmSim/SimulatedRcm.h"

namespace RcmSim {
namespace {

using namespace Control;

// Winsock is started once for the process and left running until it ends.
void StartWinsock() {
  // A function-local static is initialised once even when several threads arrive together. The
  // result is kept, so if the start failed, later calls throw the same error instead of trying
  // again.
  static const int started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data);
  }();
  if (started != 0) throw std::runtime_error("WSAStartup failed: " + std::to_string(started));
}

// "VERB AXIS": a request about one axis, checked here before it goes out.
std::string AxisRequest(const std::string& verb, int axis) {
  // Axis 2 throws std::out_of_range here. If it went to the server, the refusal would come back
  // through Ask() as a std::runtime_error.
  if (axis != 0 && axis != 1) {
    throw std::out_of_range("axis " + std::to_string(axis) + " is neither 0 nor 1");
  }
  return verb + " " + std::to_string(axis);
}

// The cast does no range check of its own, so it relies on the server sending values that fit 32
// bits.
std::int32_t Int32(const std::string& text) {
  return static_cast<std::int32_t>(ParseInteger(text));
}

// The number is a count of nanoseconds since the steady clock's epoch. The cast to the clock's own
// duration is explicit because its tick may be coarser than a nanosecond, and then the remainder
// is cut off.
std::chrono::steady_clock::time_point TimePoint(const std::string& nanoseconds) {
  return std::chrono::steady_clock::time_point(
      std::chrono::duration_cast<std::chrono::steady_clock::duration>(
          std::chrono::nanoseconds(ParseInteger(nanoseconds))));
}

// Returns a connected socket that the caller owns and has to close. Every failure is thrown, so
// INVALID_SOCKET does not reach the caller.
SOCKET Connect(const std::string& address) {
  const std::size_t colon = address.rfind(':');
  if (colon == std::string::npos) {
    throw std::runtime_error(std::string(kServerVariable) + " is not HOST:PORT: " + address);
  }
  const std::string host = address.substr(0, colon);
  const std::string port = address.substr(colon + 1);
  addrinfo hints{};
  // IPv4 only, and of the addresses found only the first is tried.
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0 || found == nullptr) {
    throw std::runtime_error("cannot resolve " + address);
  }
  // The connection attempt reads the address out of the lookup result, so freeaddrinfo() has to
  // wait until connect() has returned.
  const SOCKET channel = socket(found->ai_family, found->ai_socktype, found->ai_protocol);
  const bool connected = channel != INVALID_SOCKET &&
                         connect(channel, found->ai_addr, static_cast<int>(found->ai_addrlen)) == 0;
  freeaddrinfo(found);
  if (!connected) {
    if (channel != INVALID_SOCKET) closesocket(channel);
    throw std::runtime_error("cannot connect to the simulator server at " + address);
  }
  // Each request is one small write waiting for its answer: send it at once.
  const BOOL noDelay = TRUE;
  setsockopt(channel, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&noDelay),
             sizeof noDelay);
  return channel;
}

}  // namespace

struct SimulatedRcm::Impl {
  // The result lines of one request; throws std::runtime_error with the
  // server's message when it answered with an error.
  std::vector<std::string> Ask(const std::string& request);
  // For requests answered with one line. A reply of "ok 0" makes at(0) throw std::out_of_range.
  std::string Value(const std::string& request) { return Ask(request).at(0); }
  std::string ReadLine();

  Options options;
  // Opened by the constructor and closed by the destructor; one connection stands for one
  // simulator.
  SOCKET channel = INVALID_SOCKET;
  // Written once, by the constructor, which is why PortPath() may read it without the mutex.
  std::string port;
  // Several test threads may use one simulator; a request and its reply stay together.
  std::mutex mutex;
  // Bytes that arrived but have not been handed out as lines yet. They carry over from one
  // ReadLine() to the next, so ReadLine() has to run with the mutex held, as Ask() does.
  std::string received;
};

std::vector<std::string> SimulatedRcm::Impl::Ask(const std::string& request) {
  // Held until the last result line is in. A slow request such as "wait" therefore keeps other
  // threads' requests back until it is answered.
  std::lock_guard<std::mutex> lock(mutex);
  const std::string line = request + "\n";
  std::size_t sent = 0;
  // send() may take just part of the line, so the rest is offered again from where it stopped.
  while (sent < line.size()) {
    const int put = send(channel, line.data() + sent, static_cast<int>(line.size() - sent), 0);
    if (put <= 0) throw std::runtime_error("the simulator server went away (" + request + ")");
    sent += static_cast<std::size_t>(put);
  }
  const std::string status = ReadLine();
  // An error is a single line with nothing after it, so the stream is at a reply boundary when
  // this throws and the next request can use the connection. substr(6) drops "error ".
  if (status.rfind("error ", 0) == 0) {
    throw std::runtime_error("simulator: " + status.substr(6) + " (" + request + ")");
  }
  if (status.rfind("ok ", 0) != 0) throw std::runtime_error("simulator: bad reply " + status);
  // "ok 2" makes two empty strings, which the loop fills from the next two lines; "ok 0" gives an
  // empty vector.
  std::vector<std::string> lines(static_cast<std::size_t>(ParseInteger(status.substr(3))));
  for (std::string& result : lines) result = ReadLine();
  return lines;
}

std::string SimulatedRcm::Impl::ReadLine() {
  for (;;) {
    // Look in the buffer before receiving: one recv() can bring several lines, and asking for more
    // while a full line is already here could block for good.
    const std::size_t end = received.find('\n');
    if (end != std::string::npos) {
      std::string line = received.substr(0, end);
      received.erase(0, end + 1);
      return line;
    }
    char buffer[4096];
    const int got = recv(channel, buffer, static_cast<int>(sizeof buffer), 0);
    // Zero means the server closed the connection, a negative value means a socket error; both end
    // the request.
    if (got <= 0) throw std::runtime_error("the simulator server went away");
    received.append(buffer, static_cast<std::size_t>(got));
  }
}

SimulatedRcm::SimulatedRcm(Options options) : impl(std::make_unique<Impl>()) {
  // Refused before anything is opened, so there is nothing to clean up.
  if (options.trace || options.log) {
    throw std::invalid_argument(
        "Options::trace and Options::log: the simulator runs in another process here");
  }
  // The parameter is moved from here on; the code below reads impl->options.
  impl->options = std::move(options);
  const char* address = std::getenv(kServerVariable);
  if (address == nullptr || *address == '\0') {
    throw std::runtime_error(std::string(kServerVariable) +
                             " does not say where the simulator server listens");
  }
  StartWinsock();
  impl->channel = Connect(address);
  // Builds one line out of the chosen options: manualClock with stampReplies gives "create
  // manual-clock stamp".
  std::string create = "create";
  if (impl->options.manualClock) create += " manual-clock";
  if (impl->options.paceAsWire) create += " pace";
  if (impl->options.stampReplies) create += " stamp";
  // A destructor does not run for an object whose constructor threw, so the socket has to be
  // closed here when "create" is refused.
  try {
    impl->port = impl->Value(create);
  } catch (...) {
    closesocket(impl->channel);
    throw;
  }
}

// Closing the connection makes the server remove the port and the simulator.
SimulatedRcm::~SimulatedRcm() { closesocket(impl->channel); }

std::string SimulatedRcm::PortPath() const { return impl->port; }

// Static and constant, so it can be asked before any simulator or connection exists.
bool SimulatedRcm::ClientSeesHangUps() { return false; }

std::vector<std::vector<std::uint8_t>> SimulatedRcm::Packets() const {
  std::vector<std::vector<std::uint8_t>> packets;
  for (const std::string& line : impl->Ask("packets")) packets.push_back(ParseHexBytes(line));
  return packets;
}

std::size_t SimulatedRcm::PacketCount() const {
  return static_cast<std::size_t>(ParseInteger(impl->Value("count")));
}

void SimulatedRcm::ClearPackets() { impl->Ask("clear"); }

// The waiting happens in the server, with the timeout in milliseconds. It answers "1" when the
// packets came, and any other answer counts as false.
bool SimulatedRcm::WaitForPackets(std::size_t count, std::chrono::milliseconds timeout) const {
  return impl->Value("wait " + std::to_string(count) + " " + std::to_string(timeout.count())) ==
         "1";
}

std::vector<SimulatedRcm::Timing> SimulatedRcm::Timings() const {
  std::vector<Timing> timings;
  for (const std::string& line : impl->Ask("timings")) {
    const std::vector<std::string> times = Words(line);
    // Checked before indexing, since a line with fewer words would be read past its end.
    if (times.size() != 3) throw std::runtime_error("simulator: bad timing " + line);
    timings.push_back({TimePoint(times[0]), TimePoint(times[1]), TimePoint(times[2])});
  }
  return timings;
}

std::vector<std::string> SimulatedRcm::Faults() const { return impl->Ask("faults"); }

std::uint16_t SimulatedRcm::Power(int axis) const {
  return static_cast<std::uint16_t>(ParseInteger(impl->Value(AxisRequest("power", axis))));
}

std::int32_t SimulatedRcm::PendingVelocity(int axis) const {
  return Int32(impl->Value(AxisRequest("pending", axis)));
}

std::int32_t SimulatedRcm::ActiveVelocity(int axis) const {
  return Int32(impl->Value(AxisRequest("active", axis)));
}

void SimulatedRcm::SetActiveVelocity(int axis, std::int32_t velocity) {
  // The value follows the axis: axis 0 and velocity 77 give "set-active 0 77".
  impl->Ask(AxisRequest("set-active", axis) + " " + std::to_string(velocity));
}

std::int32_t SimulatedRcm::EncoderPosition(int axis) const {
  return Int32(impl->Value(AxisRequest("encoder", axis)));
}

void SimulatedRcm::SetEncoderPosition(int axis, std::int32_t counts) {
  impl->Ask(AxisRequest("set-encoder", axis) + " " + std::to_string(counts));
}

Pose SimulatedRcm::TruePose() const {
  const std::vector<std::string> parts = Words(impl->Value("pose"));
  if (parts.size() != 3) throw std::runtime_error("simulator: bad pose");
  return {ParseDoubleBits(parts[0]), ParseDoubleBits(parts[1]), ParseDoubleBits(parts[2])};
}

// The coordinates go through DoubleBits() because std::to_string keeps six decimals: -1e-300 would
// arrive as zero.
void SimulatedRcm::SetTruePose(const Pose& pose) {
  impl->Ask("set-pose " + DoubleBits(pose.x) + " " + DoubleBits(pose.y) + " " +
            DoubleBits(pose.theta));
}

void SimulatedRcm::AdvanceClock(std::chrono::microseconds dt) {
  // Both checks are made before sending so that misuse shows as std::logic_error or
  // std::invalid_argument rather than as a server error. A step of zero is allowed and sent.
  if (!impl->options.manualClock) {
    throw std::logic_error("AdvanceClock needs Options::manualClock");
  }
  if (dt.count() < 0) throw std::invalid_argument("AdvanceClock cannot go back in time");
  impl->Ask("advance " + std::to_string(dt.count()));
}

void SimulatedRcm::HoldReplies(bool on) { impl->Ask(on ? "hold 1" : "hold 0"); }

void SimulatedRcm::ReleaseHeldReplies(std::size_t count) {
  impl->Ask("release " + std::to_string(count));
}

// The gap comes first, in microseconds, then the sizes: a gap of 500 with pieces 1 and 2 gives
// "split 500 1 2".
void SimulatedRcm::SplitReplies(std::vector<std::size_t> pieces, std::chrono::microseconds gap) {
  std::string request = "split " + std::to_string(gap.count());
  for (const std::size_t piece : pieces) request += " " + std::to_string(piece);
  impl->Ask(request);
}

void SimulatedRcm::DelayReplies(std::chrono::microseconds delay) {
  impl->Ask("delay " + std::to_string(delay.count()));
}

void SimulatedRcm::CorruptReplies(bool on) { impl->Ask(on ? "corrupt 1" : "corrupt 0"); }

void SimulatedRcm::CorruptSomeReplies(double fraction) {
  // Written as a negated range so that NaN, which fails both comparisons, is refused too.
  if (!(fraction >= 0.0 && fraction <= 1.0)) {
    throw std::invalid_argument("a share of replies is from 0 to 1, not " +
                                std::to_string(fraction));
  }
  impl->Ask("corrupt-some " + DoubleBits(fraction));
}

void SimulatedRcm::SilenceReplies(bool on) { impl->Ask(on ? "silence 1" : "silence 0"); }

void SimulatedRcm::HangUpAfter(std::size_t bytes) { impl->Ask("hang-up " + std::to_string(bytes)); }

void SimulatedRcm::DropReplies(std::size_t count) { impl->Ask("drop " + std::to_string(count)); }

void SimulatedRcm::DuplicateReplies(std::size_t count) {
  impl->Ask("duplicate " + std::to_string(count));
}

void SimulatedRcm::GarbleBeforeReplies(std::size_t bytes, std::size_t count) {
  impl->Ask("garble " + std::to_string(bytes) + " " + std::to_string(count));
}

// No bytes would be a request without its argument; there is nothing to send anyway.
void SimulatedRcm::SendGarbage(std::vector<std::uint8_t> bytes) {
  if (!bytes.empty()) impl->Ask("garbage " + HexBytes(bytes));
}

// Wine's prefix maps the COM port to one line for good, and a Wine client
// never sees that line hang up (see ClientSeesHangUps()).
void SimulatedRcm::HangUp() {
  throw std::logic_error("SimulatedRcm::HangUp needs the line in this process, not on Windows");
}

// Throws without sending anything, so the simulator and its connection stay as they were.
void SimulatedRcm::ReplaceLine() {
  throw std::logic_error(
      "SimulatedRcm::ReplaceLine needs the line in this process, not on Windows");
}

}  // namespace RcmSim
