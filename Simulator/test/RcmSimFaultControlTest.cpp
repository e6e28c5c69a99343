// rcm-sim's faults on demand, as a user drives them: commands on the control
// socket, their effect seen by a client on the port or its link.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "LineClient.h"
#include "RcmSimCommand.h"
#include "TestSupport/TemporaryDirectory.h"

namespace RcmSimTest {
namespace {

// Runs rcm-sim with a control socket and checks its faults from both sides: the answer to the
// command on the socket, and what a LineClient on the port or link then sees. Simulator starts the
// process in a temporary folder and takes the first port it prints; ControlClient sends command
// lines and buffers the answers. Where a test needs a minimum duration, it notes the time before
// it sends, so a slow machine can only lengthen the measured span. Replies are compared with the
// ValueReply of a known count, in some tests the one DriveAndStop returns.
const std::string kCommands =
    "; commands: silent SECONDS, late MS SECONDS, garble FRACTION SECONDS, hangup, vanish SECONDS";
// The newline does not count: 256 bytes before it are accepted below, 257 are refused.
const std::string kTooLong = "error line longer than 256 bytes; one command a line";

// A client of the control socket.
class ControlClient {
 public:
  // The address is zeroed and one byte is held back from strncpy(), so the path always ends in a
  // NUL. A failure throws, because gtest's ASSERT macros cannot be used in a constructor.
  explicit ControlClient(const std::string& path) {
    fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
      throw std::runtime_error("cannot connect to " + path + ": " + std::strerror(errno));
    }
  }
  ~ControlClient() { ::close(fd); }
  ControlClient(const ControlClient&) = delete;
  ControlClient& operator=(const ControlClient&) = delete;

  void Send(const std::string& text) {
    // MSG_NOSIGNAL turns a connection the server has closed into a failed send(); without it
    // SIGPIPE would end the whole test program. ASSERT_EQ leaves only Send(), not the test that
    // called it.
    ASSERT_EQ(::send(fd, text.data(), text.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(text.size()));
  }
  // Ends only the sending direction: the server reads an end of input, while its answer can still
  // be received.
  void ShutWrite() { ::shutdown(fd, SHUT_WR); }

  // The next answer, without its newline; "(none)" when none came in time.
  std::string ReadLine(std::chrono::milliseconds timeout = kReplyTimeout) {
    // Fixed once, so an answer that comes in many pieces cannot stretch the wait.
    const auto deadline = Clock::now() + timeout;
    for (;;) {
      // Looks in the buffer before it waits, because one recv() may bring several answers or part
      // of one. With "a\nb\n" received, this call returns "a" and the next returns "b" without
      // touching the socket.
      const std::size_t end = received.find('\n');
      if (end != std::string::npos) {
        std::string line = received.substr(0, end);
        received.erase(0, end + 1);
        return line;
      }
      if (!Receive(deadline)) return "(none)";
    }
  }
  // Returns the oldest answer not yet read, so earlier answers must have been taken first or the
  // replies fall out of step with the questions.
  std::string Ask(const std::string& line) {
    Send(line + "\n");
    return ReadLine();
  }
  // True when the server closes the connection in time with nothing more said.
  bool Ends() {
    const bool more = Receive(Clock::now() + kReplyTimeout);
    // Receive() is false at a timeout as well as at the end; only `closed` tells the two apart.
    // Text still in the buffer counts as something more said.
    return !more && received.empty() && closed;
  }
  // True when nothing comes within `window`.
  bool StaysQuiet(std::chrono::milliseconds window) {
    // An answer already buffered breaks the quiet too, even when the socket itself has nothing
    // new.
    return received.empty() && !Receive(Clock::now() + window);
  }

 private:
  // False at the deadline or the end.
  bool Receive(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    pollfd ready{fd, POLLIN, 0};
    // A deadline already past gives a negative remainder, which poll() would take as "wait for
    // ever". Raised to 0, it still picks up what has already arrived.
    if (::poll(&ready, 1, static_cast<int>(std::max<long long>(left.count(), 0))) <= 0) {
      return false;
    }
    std::array<char, 4096> buffer{};
    const ssize_t got = ::recv(fd, buffer.data(), buffer.size(), 0);
    // 0 is the server's orderly end, a negative value an error; both count as closed.
    if (got <= 0) {
      closed = true;
      return false;
    }
    received.append(buffer.data(), static_cast<std::size_t>(got));
    return true;
  }

  int fd = -1;
  // Bytes received but not yet returned as lines; may end in the middle of one.
  std::string received;
  bool closed = false;
};

// Takes the count from bytes 2 to 5, highest first, and leaves the status and check bytes before
// them unexamined: 00 0C 8C 8F gives 822415. The casts come before the shifts so that a top byte
// of 0x80 or more does not overflow an int. A reply of another size, such as one cut off by the
// timeout, gives 0.
std::int32_t Value(const Bytes& reply) {
  if (reply.size() != 6) return 0;
  return static_cast<std::int32_t>((std::uint32_t{reply[2]} << 24) |
                                   (std::uint32_t{reply[3]} << 16) |
                                   (std::uint32_t{reply[4]} << 8) | reply[5]);
}

const Bytes kQuery = Packet(0, kQueryPosition);
// Half of the 1644830.33 units that make 1 m/s, with the fraction dropped.
constexpr std::uint32_t kHalfMetrePerSecond = 822415;  // controller units

// Runs the right wheel until its encoder has moved, stops it and returns
// where it stands: a value the robot keeps from now on.
std::int32_t DriveAndStop(LineClient& client) {
  // A speed that was set waits for the update packet, so both the start and the stop take two
  // exchanges.
  client.Exchange(Long(0, kSetVelocity, kHalfMetrePerSecond), 2);
  client.Exchange(Packet(0, kUpdate), 2);
  // The condition does the work. The bound of 1000 queries keeps a robot that never moves from
  // hanging the test; the count returned is then 0.
  for (int i = 0; i < 1000 && Value(client.Exchange(kQuery, 6)) == 0; ++i) {
  }
  client.Exchange(Long(0, kSetVelocity, 0), 2);
  client.Exchange(Packet(0, kUpdate), 2);
  // Asked after the reply to the stopping update, so the wheel no longer turns and the count is
  // final.
  return Value(client.Exchange(kQuery, 6));
}

// rcm-sim with a control socket (and a link, unless told otherwise) in a
// folder of its own, its port printed.
struct Simulator {
  // Members are initialised in the order of their declaration, not of this list: folder, link and
  // socket exist before Arguments() reads them, and command before port takes its first line.
  // Moving command or port up would break this.
  explicit Simulator(std::vector<std::string> extra = {}, bool withLink = true)
      : command(Arguments(std::move(extra), withLink)), port(command.FirstLine()) {
    // gtest reports the exception as a failure of the test that made the Simulator.
    if (port.empty())
      throw std::runtime_error("rcm-sim printed no port: " + command.RestOfStderr());
  }

  std::vector<std::string> Arguments(std::vector<std::string> extra, bool withLink) const {
    std::vector<std::string> arguments = {"--control", socket};
    if (withLink) arguments.insert(arguments.end(), {"--link", link});
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    return arguments;
  }

  // Declared first and therefore destroyed last, after the command that uses the folder.
  TestSupport::TemporaryDirectory folder{"rcm-sim-faults"};
  const std::string link = (folder.Path() / "robot").string();
  const std::string socket = (folder.Path() / "control").string();
  Command command;
  const std::string port;
};

TEST(RcmSimFaultControl, SilentDropsEveryReplyUntilItEnds) {
  Simulator sim;
  ControlClient control(sim.socket);
  LineClient client(sim.port);
  // The robot is moved first so that the expected reply carries a count other than the 0 of a
  // fresh simulator.
  const std::int32_t counts = DriveAndStop(client);
  const Bytes reply = ValueReply(counts);

  EXPECT_EQ(control.Ask("silent 30"), "ok no replies for 30 s, those due meanwhile dropped");
  // This command would be answered with 2 bytes, unlike the query's 6, so a late reply could not
  // pass for the one expected next.
  client.Write(Word(1, kSetPower, 5));
  EXPECT_TRUE(client.StaysQuiet(300ms)) << "a reply came in the silence";
  // A new silence replaces the running one, so a length of 0 ends it at once instead of after 30
  // s.
  EXPECT_EQ(control.Ask("silent 0"),
            "ok no replies for 0 s, those due meanwhile dropped; replaces the one running");
  // Had the reply in the silence come late, it would stand before this one.
  EXPECT_EQ(Hex(reply), Hex(client.Exchange(kQuery, 6)));
  EXPECT_TRUE(client.StaysQuiet(100ms)) << "the reply withheld came after all";

  // A silence that runs its time.
  const auto asked = Clock::now();
  EXPECT_EQ(control.Ask("silent 0.3"), "ok no replies for 0.3 s, those due meanwhile dropped");
  Bytes answered;
  // Queries sent in the silence are lost for good, so the query is repeated. With each try waiting
  // up to 200 ms, those at about 0 and 0.2 s get nothing and the one at about 0.4 s is answered.
  // The 10 s limit ends the loop if the silence never does.
  while (answered.empty() && Clock::now() - asked < 10s) {
    client.Write(kQuery);
    answered = client.Read(6, 200ms);
  }
  EXPECT_EQ(Hex(reply), Hex(answered));
  EXPECT_GE(Clock::now() - asked, 300ms) << "the silence ended early";
}

TEST(RcmSimFaultControl, LateDelaysEveryReplyUntilItEnds) {
  Simulator sim;
  ControlClient control(sim.socket);
  LineClient client(sim.port);
  const Bytes reply = ValueReply(0);
  const auto late = 3000ms;

  EXPECT_EQ(control.Ask("late 3000 60"), "ok replies 3000 ms late for 60 s");
  auto sent = Clock::now();
  client.Write(kQuery);
  // The timeout is added to the lateness, 6 s in all, to leave a slow machine its usual margin.
  EXPECT_EQ(Hex(reply), Hex(client.Read(6, late + kReplyTimeout)));
  EXPECT_GE(Clock::now() - sent, late);

  EXPECT_EQ(control.Ask("late 3000 0"),
            "ok replies 3000 ms late for 0 s; replaces the one running");
  sent = Clock::now();
  client.Write(kQuery);
  EXPECT_EQ(Hex(reply), Hex(client.Read(6, late + kReplyTimeout)));
  // The 3 s lateness is far above a normal exchange, so even a loaded machine stays below it once
  // the fault is over.
  EXPECT_LT(Clock::now() - sent, late) << "still late after the lateness ended";
}

TEST(RcmSimFaultControl, GarbleCorruptsThatShareOfReplies) {
  Simulator sim;
  ControlClient control(sim.socket);
  LineClient client(sim.port);
  const Bytes reply = ValueReply(0);
  Bytes garbled = reply;
  // Only the check byte is one off; status and value stay right, so a reply damaged in any other
  // way is marked '?' below.
  ++garbled[1];
  struct Row {
    const char* command;
    const char* answer;
    const char* pattern;  // one mark a reply: x for a reply whose check fails
  };
  // The order of the rows matters: each fault is still running when the next is asked for, so
  // every answer but the first says that it replaces one. A share of 0.25 falls on the fourth
  // reply, 0.5 on the second and fourth.
  for (const Row& row : {
           Row{"garble 0.5 60", "ok 0.5 of replies garbled for 60 s", ".x.x"},
           Row{"garble 0.25 60", "ok 0.25 of replies garbled for 60 s; replaces the one running",
               "...x"},
           Row{"garble 1 60", "ok 1 of replies garbled for 60 s; replaces the one running", "xxxx"},
           Row{"garble 1 0", "ok 1 of replies garbled for 0 s; replaces the one running", "...."},
       }) {
    EXPECT_EQ(control.Ask(row.command), row.answer);
    std::string seen;
    for (int i = 0; i < 4; ++i) {
      const Bytes got = client.Exchange(kQuery, 6);
      seen += got == reply ? '.' : got == garbled ? 'x' : '?';
    }
    EXPECT_EQ(seen, row.pattern) << row.command;
  }
}

struct Away {
  const char* name;
  std::vector<std::string> options;
  const char* command;
  std::chrono::milliseconds away;
  // A function, not a text, because the link's path is known only once Simulator has made its
  // folder.
  std::function<std::string(const std::string& link)> answer;
};

class LineAway : public ::testing::TestWithParam<Away> {};

TEST_P(LineAway, TheLinkComesBackOnANewLineWithTheRobotAsItWas) {
  const Away& c = GetParam();
  Simulator sim(c.options);
  ControlClient control(sim.socket);
  std::int32_t counts = 0;
  {
    LineClient client(sim.link);
    counts = DriveAndStop(client);
    // A count of 0 could not be told from a robot that started afresh, and the comparison on the
    // new line would prove nothing.
    ASSERT_NE(counts, 0) << "the robot did not move";
    const auto asked = Clock::now();
    EXPECT_EQ(control.Ask(c.command), c.answer(sim.link));
    // The link must be gone by the time the command is answered, not some time after.
    EXPECT_FALSE(Exists(sim.link)) << "the link stayed";
    const auto ending = client.ReadToEnd();
    EXPECT_TRUE(ending.ended) << "the client's line did not end";

    // The Simulator took the first port, so this waits for the one printed when the line comes
    // back.
    const std::string port = sim.command.NextLine(10s);
    EXPECT_GE(Clock::now() - asked, c.away) << "the line came back early";
    ASSERT_FALSE(port.empty()) << "no new port: " << sim.command.RestOfStderr();
    EXPECT_NE(port, sim.port);
    EXPECT_EQ(LinkTarget(sim.link), port);
  }
  {
    LineClient client(sim.link);
    // The same count on the new line shows that only the line was replaced and the robot kept its
    // position.
    EXPECT_EQ(Hex(ValueReply(counts)), Hex(client.Exchange(kQuery, 6)));
  }
  sim.command.Signal(SIGTERM);
  EXPECT_EQ(sim.command.Wait(), 0) << sim.command.RestOfStderr();
  EXPECT_FALSE(Exists(sim.link)) << "the new link outlived the simulator";
  EXPECT_FALSE(Exists(sim.link + ".lock")) << "the lock outlived the simulator";
  EXPECT_FALSE(Exists(sim.socket)) << "the socket outlived the simulator";
}

// hangup takes no time of its own and is given it by --return-after; vanish carries it in the
// command.
INSTANTIATE_TEST_SUITE_P(RcmSim, LineAway,
                         ::testing::Values(Away{"HangUp",
                                                {"--return-after", "0.4"},
                                                "hangup",
                                                400ms,
                                                [](const std::string& link) {
                                                  return "ok hung up; " + link +
                                                         " comes back on a new line in 0.4 s";
                                                }},
                                           Away{"Vanish",
                                                {},
                                                "vanish 0.6",
                                                600ms,
                                                [](const std::string& link) {
                                                  return "ok " + link + " gone for 0.6 s";
                                                }}),
                         [](const auto& test) { return std::string(test.param.name); });

TEST(RcmSimFaultControl, AnswersEveryLineAndRefusesWhatItCannotDo) {
  Simulator sim({}, false);
  ControlClient control(sim.socket);
  const std::string noLink =
      " needs rcm-sim --link PATH: without it no client could find the new line";
  EXPECT_EQ(control.Ask("hangup"), "error hangup" + noLink);
  EXPECT_EQ(control.Ask("vanish 1"), "error vanish" + noLink);
  EXPECT_EQ(control.Ask("fly"), "error unknown command 'fly'" + kCommands);
  // A carriage return before the newline is ignored, so a client that ends its lines with both is
  // understood.
  EXPECT_EQ(control.Ask("late 0 0\r"), "ok replies 0 ms late for 0 s");
  // The command's 8 characters and 248 spaces make exactly the 256 bytes allowed; the padding does
  // not change its meaning.
  const std::string longest = "late 0 0" + std::string(256 - 8, ' ');
  EXPECT_EQ(control.Ask(longest), "ok replies 0 ms late for 0 s");

  // A line too long gets one answer, whole or in many pieces, and the next line its own.
  control.Send(longest + " \n" + std::string(20000, 'y') + "\nlate 0 0\n");
  // The first refusal is for the 257 bytes, the second for the 20000, which must not draw one for
  // each piece the server reads.
  EXPECT_EQ(control.ReadLine(), kTooLong);
  EXPECT_EQ(control.ReadLine(), kTooLong);
  EXPECT_EQ(control.ReadLine(), "ok replies 0 ms late for 0 s");
  EXPECT_TRUE(control.StaysQuiet(100ms)) << "more answers than lines";

  // Clients at once, each answered in turn; one that shuts its sending side
  // still gets its answer.
  std::vector<std::unique_ptr<ControlClient>> others;
  others.push_back(std::make_unique<ControlClient>(sim.socket));
  others.back()->Send("late 0 0\n");
  control.Send("late 0 0\n");
  EXPECT_EQ(others.back()->ReadLine(), "ok replies 0 ms late for 0 s");
  EXPECT_EQ(control.ReadLine(), "ok replies 0 ms late for 0 s");
  {
    ControlClient once(sim.socket);
    // No newline is sent: the end of the input completes the line.
    once.Send("late 0 0");
    once.ShutWrite();
    EXPECT_EQ(once.ReadLine(), "ok replies 0 ms late for 0 s");
    EXPECT_TRUE(once.Ends());
  }
  // Up to 16 at once.
  while (others.size() < 15) {
    // With `control` these 15 make 16. Asking each one shows that it was taken on before the next
    // connects.
    others.push_back(std::make_unique<ControlClient>(sim.socket));
    EXPECT_EQ(others.back()->Ask("late 0 0"), "ok replies 0 ms late for 0 s");
  }
  ControlClient seventeenth(sim.socket);
  // The refusal comes unasked, before this client has sent anything.
  EXPECT_EQ(seventeenth.ReadLine(), "error more than 16 clients at once; close one and try again");
  EXPECT_TRUE(seventeenth.Ends());
}

TEST(RcmSimFaultControl, ASocketLeftBehindIsReplacedAndALiveOneRefused) {
  TestSupport::TemporaryDirectory folder("rcm-sim-faults");
  const std::string socket = (folder.Path() / "control").string();
  {
    Command killed({"--control", socket});
    ASSERT_FALSE(killed.FirstLine().empty()) << killed.RestOfStderr();
    // SIGKILL leaves no chance to remove the socket, which is what the next start has to cope
    // with.
    killed.Signal(SIGKILL);
    killed.Wait();
  }
  ASSERT_TRUE(Exists(socket)) << "the killed simulator left no socket to test with";

  Command live({"--control", socket});
  ASSERT_FALSE(live.FirstLine().empty()) << live.RestOfStderr();
  ControlClient control(socket);
  EXPECT_EQ(control.Ask("late 0 0"), "ok replies 0 ms late for 0 s");

  Command rival({"--control", socket});
  EXPECT_EQ(rival.Wait(), 1);
  EXPECT_NE(rival.RestOfStderr().find("--control: " + socket +
                                      " is served by a running program (another rcm-sim?); stop "
                                      "it or choose another path"),
            std::string::npos)
      << rival.RestOfStderr();
  EXPECT_EQ(rival.RestOfStdout(), "");
  // The connection opened before the rival came still works, so its attempt did not disturb the
  // running simulator.
  EXPECT_EQ(control.Ask("late 0 0"), "ok replies 0 ms late for 0 s");

  const std::string file = (folder.Path() / "file").string();
  ::close(::open(file.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644));
  Command notASocket({"--control", file});
  EXPECT_EQ(notASocket.Wait(), 1);
  EXPECT_NE(notASocket.RestOfStderr().find(file + " exists and is not a socket"), std::string::npos)
      << notASocket.RestOfStderr();

  live.Signal(SIGTERM);
  EXPECT_EQ(live.Wait(), 0);
  EXPECT_FALSE(Exists(socket)) << "the socket outlived the simulator";
}

// A running simulator keeps its link while the link is away.
TEST(RcmSimFaultControl, AVanishedLinkIsNotTakenOver) {
  Simulator sim;
  ControlClient control(sim.socket);
  // 60 s is far longer than the test needs, so the link cannot return by itself while the rival
  // tries.
  EXPECT_EQ(control.Ask("vanish 60"), "ok " + sim.link + " gone for 60 s");
  {
    Command rival({"--link", sim.link});
    EXPECT_EQ(rival.Wait(), 1);
    EXPECT_NE(rival.RestOfStderr().find("--link: " + sim.link + " is served by a running rcm-sim"),
              std::string::npos)
        << rival.RestOfStderr();
    EXPECT_FALSE(Exists(sim.link));
  }
  // Ends the absence at once, so the next port is printed without waiting out the 60 s.
  EXPECT_EQ(control.Ask("vanish 0"), "ok " + sim.link + " gone for 0 s; replaces the one running");
  const std::string port = sim.command.NextLine();
  EXPECT_EQ(LinkTarget(sim.link), port);
  LineClient client(sim.link);
  EXPECT_EQ(Hex(ValueReply(0)), Hex(client.Exchange(kQuery, 6)));
}

}  // namespace
}  // namespace RcmSimTest
