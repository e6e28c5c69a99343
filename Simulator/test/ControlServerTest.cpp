// The control channel of `rcm-sim --serve`, through real TCP connections and
// the linked pseudo-terminals, as the Windows tests use it.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "ControlProtocol.h"
#include "ControlServer.h"
#include "LineClient.h"
#include "RcmSim/SimulatedRcm.h"

namespace RcmSimTest {
namespace {

// One connection, speaking the request and reply lines.
class ChannelClient {
 public:
  explicit ChannelClient(const std::string& address) {
    const std::size_t colon = address.rfind(':');
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_port = htons(static_cast<std::uint16_t>(std::stoi(address.substr(colon + 1))));
    ::inet_pton(AF_INET, address.substr(0, colon).c_str(), &where.sin_addr);
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&where), sizeof where) != 0) {
      throw std::runtime_error("cannot connect to " + address);
    }
  }
  ~ChannelClient() { Close(); }
  // Resetting fd lets a test close the connection early and the destructor run afterwards without
  // closing a descriptor twice.
  void Close() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }

  // The whole reply: "ok" and its lines, or "error ..." alone.
  std::vector<std::string> Ask(const std::string& request) {
    const std::string line = request + "\n";
    // MSG_NOSIGNAL turns a connection the server has closed into a failed expectation; without it
    // SIGPIPE could end the whole test program.
    EXPECT_EQ(::send(fd, line.data(), line.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(line.size()));
    const std::string status = ReadLine();
    std::vector<std::string> reply{status};
    // The count is used up here and left out of the result: "ok 2" with two lines becomes {"ok",
    // first, second}, and "ok 0" becomes {"ok"}.
    if (status.rfind("ok ", 0) == 0) {
      for (int n = std::stoi(status.substr(3)); n > 0; --n) reply.push_back(ReadLine());
      reply[0] = "ok";
    }
    return reply;
  }

 private:
  // Reads byte by byte so that nothing beyond the newline is taken and no buffer has to be kept
  // between calls. A closed connection also ends the line, which then comes back empty or cut
  // short.
  std::string ReadLine() {
    std::string line;
    char c = 0;
    while (::recv(fd, &c, 1, 0) == 1 && c != '\n') line += c;
    return line;
  }

  int fd = -1;
};

// Gives each test a server of its own on a thread of its own, with an empty temporary folder for
// the COM links. The test body can then block on replies while the server works.
class ControlChannel : public ::testing::Test {
 protected:
  void SetUp() override {
    char folder[] = "/tmp/rcm-sim-dosdevices-XXXXXX";
    // mkdtemp() writes the final name over the X characters, so the template has to be a writable
    // array.
    ASSERT_NE(::mkdtemp(folder), nullptr);
    dosdevices = folder;
    // Port 0 lets the system pick a free one; the tests learn it from Address().
    server = std::make_unique<RcmSim::ControlServer>("127.0.0.1", 0, dosdevices);
    serving = std::thread([this] { server->Run(); });
  }
  void TearDown() override {
    // The order matters: Run() must have returned and the thread be joined before the server is
    // destroyed. rmdir() succeeds only on an empty folder, so it also checks that the links are
    // gone.
    server->Stop();
    serving.join();
    server.reset();
    EXPECT_EQ(::rmdir(dosdevices.c_str()), 0) << "links left behind in " << dosdevices;
  }

  // The links are named in lower case, "com10", while the replies say "COM10".
  std::string Link(unsigned number) const { return dosdevices + "/com" + std::to_string(number); }

  static bool Exists(const std::string& path) {
    struct stat info {};
    // lstat() looks at the link itself, so a link whose terminal has already gone still counts as
    // existing.
    return ::lstat(path.c_str(), &info) == 0;
  }

  // The server removes a link once it has seen the connection end.
  static bool GoneWithin(const std::string& path, std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    // The link is looked at before the clock, so one that disappears during the last sleep still
    // counts as gone in time.
    while (Exists(path)) {
      if (Clock::now() > deadline) return false;
      std::this_thread::sleep_for(1ms);
    }
    return true;
  }

  std::string dosdevices;
  std::unique_ptr<RcmSim::ControlServer> server;
  std::thread serving;
};

TEST_F(ControlChannel, EachConnectionHasASimulatorOfItsOwnLinkedAsAComPort) {
  ChannelClient first(server->Address());
  ChannelClient second(server->Address());
  // Without a number in the request, names are handed out from COM10 upwards, skipping the one the
  // first connection holds.
  EXPECT_EQ(first.Ask("create manual-clock"), (std::vector<std::string>{"ok", "COM10"}));
  EXPECT_EQ(second.Ask("create"), (std::vector<std::string>{"ok", "COM11"}));

  // The link leads to the simulator's line, which the client sees as a serial port.
  char target[128] = {};
  // readlink() adds no terminator. The zeroed array and the byte held back from the size keep the
  // text terminated.
  ASSERT_GT(::readlink(Link(10).c_str(), target, sizeof target - 1), 0);
  EXPECT_EQ(std::string(target).rfind("/dev/pts/", 0), 0u) << target;
  {
    // The inner scope closes the line before the connection is closed further down.
    LineClient line(Link(10));
    // A negative position shows that the sign survives both the channel and the line's reply.
    EXPECT_EQ(first.Ask("set-encoder 0 -2"), std::vector<std::string>{"ok"});
    EXPECT_EQ(Hex(ValueReply(-2)), Hex(line.Exchange(Packet(0, kQueryPosition), 6)));
    EXPECT_EQ(Hex(CommandReply()), Hex(line.Exchange(Long(1, kSetVelocity, 77), 2)));
  }
  EXPECT_EQ(first.Ask("count"), (std::vector<std::string>{"ok", "2"}));
  EXPECT_EQ(first.Ask("packets"),
            (std::vector<std::string>{"ok", RcmSim::Control::HexBytes(Packet(0, kQueryPosition)),
                                      RcmSim::Control::HexBytes(Long(1, kSetVelocity, 77))}));
  EXPECT_EQ(first.Ask("pending 1"), (std::vector<std::string>{"ok", "77"}));
  EXPECT_EQ(second.Ask("count"), (std::vector<std::string>{"ok", "0"}));

  const auto timings = first.Ask("timings");
  // "ok" and one entry for each of the two packets, every entry being the three times that
  // SimulatedRcm::Timings() insists on.
  ASSERT_EQ(timings.size(), 3u);
  EXPECT_EQ(RcmSim::Control::Words(timings[1]).size(), 3u) << timings[1];

  first.Close();
  EXPECT_TRUE(GoneWithin(Link(10), 10s));
  EXPECT_TRUE(Exists(Link(11)));
  // A freed name is taken again.
  ChannelClient third(server->Address());
  EXPECT_EQ(third.Ask("create com 10"), (std::vector<std::string>{"ok", "COM10"}));
}

TEST_F(ControlChannel, TheClockAndThePoseCrossExactly) {
  ChannelClient client(server->Address());
  ASSERT_EQ(client.Ask("create manual-clock")[0], "ok");
  // 0.1 has no exact binary form and -1e-300 vanishes in fixed decimals, so a detour through
  // rounded text would show.
  const std::string x = RcmSim::Control::DoubleBits(0.1);
  const std::string y = RcmSim::Control::DoubleBits(-1e-300);
  const std::string theta = RcmSim::Control::DoubleBits(3.0);
  EXPECT_EQ(client.Ask("set-pose " + x + " " + y + " " + theta), std::vector<std::string>{"ok"});
  EXPECT_EQ(client.Ask("pose"), (std::vector<std::string>{"ok", x + " " + y + " " + theta}));

  // The expected result is half a metre after 500000 microseconds, so a velocity of K stands for
  // one metre per second. The tolerance of two counts leaves room for cutting K to an integer and
  // for whole encoder counts.
  constexpr double K = kVelocityScale;
  EXPECT_EQ(client.Ask("set-active 0 " + std::to_string(static_cast<int>(K))),
            std::vector<std::string>{"ok"});
  // The velocity is set, but the manual clock has not moved yet, so neither has the encoder.
  EXPECT_EQ(client.Ask("encoder 0"), (std::vector<std::string>{"ok", "0"}));
  EXPECT_EQ(client.Ask("advance 500000"), std::vector<std::string>{"ok"});
  const auto counts = client.Ask("encoder 0");
  ASSERT_EQ(counts.size(), 2u);
  EXPECT_NEAR(std::stod(counts[1]), 0.5 / kMetresPerCount, 2.0);
}

TEST_F(ControlChannel, WaitsForPacketsWithATimeout) {
  ChannelClient client(server->Address());
  ASSERT_EQ(client.Ask("create"), (std::vector<std::string>{"ok", "COM10"}));
  // Nothing was sent, so the wait runs out after 10 ms and answers 0, which is still an "ok"
  // reply.
  EXPECT_EQ(client.Ask("wait 1 10"), (std::vector<std::string>{"ok", "0"}));
  LineClient line(Link(10));
  // Ask() blocks this thread, so the packet is written from another one and may arrive while the
  // wait is pending. The join comes before the read so that the two threads do not use the line
  // together.
  std::thread sender([&] { line.Write(Packet(1, kUpdate)); });
  EXPECT_EQ(client.Ask("wait 1 10000"), (std::vector<std::string>{"ok", "1"}));
  sender.join();
  EXPECT_EQ(Hex(CommandReply()), Hex(line.Read(2)));
}

TEST_F(ControlChannel, CarriesTheLineFaultsAndStampedReplies) {
  ChannelClient client(server->Address());
  // With "stamp" the value in a reply is the number of the query it answers, so the checks below
  // can tell which replies were lost.
  ASSERT_EQ(client.Ask("create manual-clock stamp"), (std::vector<std::string>{"ok", "COM10"}));
  LineClient line(Link(10));
  EXPECT_EQ(client.Ask("garbage 00ff1d"), std::vector<std::string>{"ok"});
  EXPECT_EQ(Hex({0x00, 0xFF, 0x1D}), Hex(line.ReadOnce()));

  // The counts are used up in order: the first query's reply is dropped, and the second one's is
  // sent twice behind two garbage bytes.
  for (const char* request : {"drop 1", "duplicate 1", "garble 2 1"}) {
    EXPECT_EQ(client.Ask(request), std::vector<std::string>{"ok"}) << request;
  }
  const Bytes query = Packet(0, kQueryPosition);
  line.Write(query);
  // Makes sure the first query has been taken before the second goes out. Stamp 1 is then the
  // dropped one, and the read below sees stamp 2 twice.
  EXPECT_EQ(client.Ask("wait 1 10000"), (std::vector<std::string>{"ok", "1"}));
  line.Write(query);
  EXPECT_EQ(Hex(Concat({{0xA5, 0xA5}, ValueReply(2), ValueReply(2)})), Hex(line.ReadOnce()));
  EXPECT_TRUE(line.StaysQuiet(50ms)) << "the dropped reply came after all";

  const std::string all = RcmSim::Control::DoubleBits(1.0);
  // A share of 1.0 corrupts every reply, which leaves nothing to chance.
  for (const std::string& request : {"corrupt-some " + all, std::string("silence 1")}) {
    EXPECT_EQ(client.Ask(request), std::vector<std::string>{"ok"}) << request;
  }
  line.Write(query);
  // The third query must be counted while silence is still on; switching it off earlier could let
  // stamp 3 through.
  EXPECT_EQ(client.Ask("wait 3 10000"), (std::vector<std::string>{"ok", "1"}));
  EXPECT_EQ(client.Ask("silence 0"), std::vector<std::string>{"ok"});
  // The fourth reply carries stamp 4, and corruption shows as its second byte raised by one.
  Bytes corrupted = ValueReply(4);
  ++corrupted[1];
  EXPECT_EQ(Hex(corrupted), Hex(line.Exchange(query, 6))) << "the silenced reply came after all";
}

TEST_F(ControlChannel, BadRequestsAreAnsweredWithAnErrorAndTheConnectionGoesOn) {
  ChannelClient client(server->Address());
  // Keeps COM12 in use for the whole test, so that another connection asking for it is refused.
  ChannelClient holder(server->Address());
  ASSERT_EQ(holder.Ask("create com 12"), (std::vector<std::string>{"ok", "COM12"}));
  struct Case {
    const char* request;
    const char* error;
  };
  // These run before the connection has a simulator. The refused "create" requests must not leave
  // one behind, or the "create" after the loop would fail.
  for (const Case& c : {Case{"count", "error create the simulator first"},
                        Case{"create com 12", "error COM12 is taken"},
                        Case{"create com 0", "error COM0 is outside COM1 to COM255"},
                        Case{"create turbo", "error unknown option of create: turbo"}}) {
    EXPECT_EQ(client.Ask(c.request), std::vector<std::string>{c.error}) << c.request;
  }
  ASSERT_EQ(client.Ask("create"), (std::vector<std::string>{"ok", "COM10"}));
  // 2147483648 is one more than the largest signed 32-bit value, so it parses as a number and
  // fails only the size check.
  for (const Case& c : {Case{"create", "error this connection already has its simulator"},
                        Case{"fly", "error unknown request: fly"},
                        Case{"active 2", "error axis 2 is neither 0 nor 1"},
                        Case{"set-encoder 0 x", "error not a number: x"},
                        Case{"set-encoder 0 2147483648", "error not 32 bits: 2147483648"},
                        Case{"count 1", "error count takes 0 argument(s)"},
                        Case{"split", "error split takes a gap and piece sizes"},
                        Case{"garble 3", "error garble takes 2 argument(s)"},
                        Case{"garbage a5a", "error odd number of hex digits: a5a"},
                        Case{"drop -1", "error negative count: -1"},
                        Case{"advance 5", "error AdvanceClock needs Options::manualClock"}}) {
    EXPECT_EQ(client.Ask(c.request), std::vector<std::string>{c.error}) << c.request;
  }
  // The connection still answers, and none of the refused requests was taken for a packet.
  EXPECT_EQ(client.Ask("count"), (std::vector<std::string>{"ok", "0"}));
}

TEST(ControlServer, ListensOnLoopbackOnlyAndLinksIntoAFolder) {
  // Every interface, another machine's kind of address and an unknown name are all refused by the
  // constructor, before Run() is called.
  for (const char* host : {"0.0.0.0", "192.168.1.1", "example"}) {
    EXPECT_THROW(RcmSim::ControlServer(host, 0, "/tmp"), std::runtime_error) << host;
  }
  EXPECT_THROW(RcmSim::ControlServer("127.0.0.1", 0, "/nonexistent/dosdevices"),
               std::runtime_error);
  // "localhost" is accepted and reported as 127.0.0.1. The server is destroyed here without having
  // been run.
  const RcmSim::ControlServer server("localhost", 0, "/tmp");
  EXPECT_EQ(server.Address().rfind("127.0.0.1:", 0), 0u) << server.Address();
}

}  // namespace
}  // namespace RcmSimTest
