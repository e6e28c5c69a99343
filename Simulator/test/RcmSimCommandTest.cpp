// The rcm-sim command, run as a user would: it must print a port a client can
// talk to and stop cleanly on a signal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "LineClient.h"
#include "RcmSimCommand.h"
#include "TestSupport/TemporaryDirectory.h"

namespace RcmSimTest {
namespace {

// Starts rcm-sim as a child process and checks what a user could observe: its output lines, its
// exit status, the replies on its port and what it leaves in the file system. A running
// simulator's first output line is taken before anything else is done with it, since that line
// gives the port or address and shows that it is up. The tests then talk through a LineClient,
// send a signal and call Wait() before they compare standard error, which is complete only then.
// Refused starts need no signal: they end by themselves, with status 1 or 2.
TEST(RcmSimCommand, PrintsAPortThatAnswersAndStopsOnSigterm) {
  Command command({"--trace"});
  const std::string path = command.FirstLine();
  ASSERT_FALSE(path.empty()) << "no port printed";
  {
    LineClient client(path);
    EXPECT_EQ(Hex(ValueReply(0)), Hex(client.Exchange(Packet(1, kQueryVelocity), 6)));
  }
  command.Signal(SIGTERM);
  EXPECT_EQ(command.Wait(), 0);
  // The query and its reply, as the simulator traces them.
  EXPECT_EQ(command.RestOfStderr(), "rx 01 e1 00 1e\ntx 00 00 00 00 00 00\n");
}

// Each packet is exchanged, not just written, so the list fixes the order of the log and the last
// reply has come before SIGTERM is sent. A speed is logged when it is set and again when the
// update puts it in effect, so one change gives two lines a wheel.
TEST(RcmSimCommand, LogSaysWhatTheRobotDoes) {
  Command command({"--log"});
  const std::string path = command.FirstLine();
  ASSERT_FALSE(path.empty()) << "no port printed";
  {
    LineClient client(path);
    // A query, 0.3 m/s forward on both wheels (the left one mirrored), in
    // effect, then a stop as the driver sends it, then a set-up command.
    const auto units = static_cast<std::uint32_t>(0.3 * 1644830.3336845355);
    // 0.3 * 1644830.33 is cut to 493449 units. The left wheel (1) gets the negated value as two's
    // complement, yet the expected log has 0.300 m/s for both wheels: it tells the robot's
    // direction, not the sign on the wire. 0x4CC0 is the 19648 of the expected text.
    const std::vector<Bytes> packets = {
        Packet(0, kQueryPosition),
        Word(1, kSetPower, 0x4CC0),
        Long(0, kSetVelocity, units),
        Long(1, kSetVelocity, static_cast<std::uint32_t>(-static_cast<std::int32_t>(units))),
        Packet(1, kUpdate),
        Packet(0, kUpdate),
        Long(1, kSetVelocity, 0),
        Long(0, kSetVelocity, 0),
        Word(1, kSetPower, 0),
        Packet(1, kUpdate),
        Packet(0, kUpdate),
        Packet(0, 0x39),
    };
    for (const Bytes& packet : packets) {
      // The fourth byte is the command code. The position query is answered with 6 bytes, the
      // other packets here with 2. A count too high would make Read wait out its timeout; one too
      // low would leave bytes standing before the next reply.
      client.Exchange(packet, packet[3] == kQueryPosition ? 6 : 2);
    }
  }
  command.Signal(SIGTERM);
  EXPECT_EQ(command.Wait(), 0);
  EXPECT_EQ(command.RestOfStderr(),
            "rcm-sim: right wheel: encoder position asked, 0 counts\n"
            "rcm-sim: left wheel: drive power 19648\n"
            "rcm-sim: right wheel: speed set, 0.300 m/s at the next update\n"
            "rcm-sim: left wheel: speed set, 0.300 m/s at the next update\n"
            "rcm-sim: left wheel drives at 0.300 m/s\n"
            "rcm-sim: right wheel drives at 0.300 m/s\n"
            "rcm-sim: left wheel: speed set, 0.000 m/s at the next update\n"
            "rcm-sim: right wheel: speed set, 0.000 m/s at the next update\n"
            "rcm-sim: left wheel: drive power 0 (off)\n"
            "rcm-sim: left wheel stops\n"
            "rcm-sim: right wheel stops; the robot stands still\n"
            "rcm-sim: right wheel: set-up command 0x39\n");
}

// Status 0 shows that the signal was handled: a child killed by SIGINT would give 128 + 2 = 130.
// Waiting for the first line keeps the signal from reaching a child that is still starting.
TEST(RcmSimCommand, StopsOnSigint) {
  Command command({"--pace"});
  ASSERT_FALSE(command.FirstLine().empty());
  command.Signal(SIGINT);
  EXPECT_EQ(command.Wait(), 0);
}

TEST(RcmSimCommand, ServesTheControlChannelUntilSigterm) {
  char folder[] = "/tmp/rcm-sim-dosdevices-XXXXXX";
  ASSERT_NE(::mkdtemp(folder), nullptr);
  Command command({"--serve", "127.0.0.1:0", "--dosdevices", folder});
  const std::string address = command.FirstLine();
  ASSERT_EQ(address.rfind("127.0.0.1:", 0), 0u) << address;
  // Port 0 lets the system pick a free port, so only the prefix is known beforehand; anything
  // longer than the prefix means that a number was filled in.
  ASSERT_GT(address.size(), std::string("127.0.0.1:").size()) << address;
  command.Signal(SIGTERM);
  EXPECT_EQ(command.Wait(), 0) << command.RestOfStderr();
  // rmdir() removes only an empty folder, so its success also proves that nothing was left there.
  EXPECT_EQ(::rmdir(folder), 0) << "left something in " << folder;
}

TEST(RcmSimCommand, LinkPublishesThePortUntilExit) {
  std::string folder = (std::filesystem::temp_directory_path() / "rcm-sim-link-XXXXXX").string();
  ASSERT_NE(::mkdtemp(folder.data()), nullptr);
  const std::string link = folder + "/robot";
  {
    Command command({"--link", link});
    const std::string path = command.FirstLine();
    ASSERT_FALSE(path.empty()) << command.RestOfStderr();
    // readlink() writes no terminating NUL; the zeroed array and the one byte held back provide
    // it.
    char target[256] = {};
    ASSERT_GT(::readlink(link.c_str(), target, sizeof target - 1), 0) << "no link at " << link;
    EXPECT_EQ(std::string(target), path);
    {
      LineClient client(link);
      EXPECT_EQ(Hex(ValueReply(0)), Hex(client.Exchange(Packet(1, kQueryVelocity), 6)));
    }
    command.Signal(SIGHUP);
    EXPECT_EQ(command.Wait(), 0) << command.RestOfStderr();
    EXPECT_NE(::access(link.c_str(), F_OK), 0) << "the link outlived the simulator";
  }
  // Something that is not its own stale link is never replaced.
  const int file = ::open(link.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
  ASSERT_GE(file, 0);
  ::close(file);
  // Refused at the start, so it ends without a signal. Status 1 stands for a start that failed, 2
  // for wrong usage.
  Command taken({"--link", link});
  EXPECT_EQ(taken.Wait(), 1);
  EXPECT_NE(taken.RestOfStderr().find("--link: cannot create " + link + ": File exists"),
            std::string::npos);
  EXPECT_EQ(taken.RestOfStdout(), "");
  // Succeeds only if the refused simulator left the file in place.
  EXPECT_EQ(::unlink(link.c_str()), 0);
  EXPECT_EQ(::rmdir(folder.c_str()), 0);
}

TEST(RcmSimCommand, ALinkLeftBehindIsTakenOverWhateverPortItNames) {
  TestSupport::TemporaryDirectory folder("rcm-sim-link");
  const std::string link = (folder.Path() / "robot").string();
  {
    Command killed({"--link", link});
    // The link must exist by the time the port is printed, or the kill could come before there is
    // anything to leave behind.
    ASSERT_FALSE(killed.FirstLine().empty()) << killed.RestOfStderr();
    killed.Signal(SIGKILL);
    killed.Wait();
  }
  ASSERT_NE(LinkTarget(link), "(no link)") << "the killed simulator left no link to test with";

  // A port that exists, as when the next simulator is given the killed one's
  // number: it proves nothing about whether a simulator serves the link.
  const int held = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  // Stays open through both rounds, so that heldPort goes on naming a port that exists.
  ASSERT_GE(held, 0);
  ASSERT_EQ(::grantpt(held), 0);
  ASSERT_EQ(::unlockpt(held), 0);
  const std::string heldPort = ::ptsname(held);
  // The first round keeps the link as the killed simulator left it, the second points it at the
  // held port. Both must be taken over.
  for (const bool replaceTarget : {false, true}) {
    if (replaceTarget) {
      ASSERT_EQ(::unlink(link.c_str()), 0);
      ASSERT_EQ(::symlink(heldPort.c_str(), link.c_str()), 0);
    }
    Command next({"--link", link});
    const std::string port = next.FirstLine();
    ASSERT_FALSE(port.empty()) << next.RestOfStderr();
    EXPECT_EQ(LinkTarget(link), port);
    {
      LineClient client(link);
      EXPECT_EQ(Hex(ValueReply(0)), Hex(client.Exchange(Packet(0, kQueryPosition), 6)));
    }
    // Killed again, for the next round.
    next.Signal(SIGKILL);
    // The process must be gone before the next round, which would otherwise meet a running
    // simulator and be refused.
    next.Wait();
  }
  ::close(held);

  // A link to anything but a port was made by someone else, and stays.
  ASSERT_EQ(::unlink(link.c_str()), 0);
  ASSERT_EQ(::symlink("/dev/null", link.c_str()), 0);
  Command refused({"--link", link});
  EXPECT_EQ(refused.Wait(), 1);
  EXPECT_NE(refused.RestOfStderr().find("--link: " + link +
                                        " is a link to /dev/null, which no simulator made; remove "
                                        "it or choose another path"),
            std::string::npos)
      << refused.RestOfStderr();
  EXPECT_EQ(LinkTarget(link), "/dev/null");
}

// The rival must give up by itself and name the process to stop. The link and the first
// simulator's port must come through unharmed, which the exchange at the end shows.
TEST(RcmSimCommand, ALinkARunningSimulatorServesIsNeverTakenOver) {
  TestSupport::TemporaryDirectory folder("rcm-sim-link");
  const std::string link = (folder.Path() / "robot").string();
  Command running({"--link", link});
  const std::string port = running.FirstLine();
  ASSERT_FALSE(port.empty()) << running.RestOfStderr();
  Command rival({"--link", link});
  EXPECT_EQ(rival.Wait(), 1);
  EXPECT_NE(rival.RestOfStderr().find(
                "--link: " + link + " is served by a running rcm-sim (process " +
                std::to_string(running.Pid()) + "); stop it or choose another path"),
            std::string::npos)
      << rival.RestOfStderr();
  EXPECT_EQ(rival.RestOfStdout(), "");
  EXPECT_EQ(LinkTarget(link), port);
  LineClient client(link);
  EXPECT_EQ(Hex(ValueReply(0)), Hex(client.Exchange(Packet(0, kQueryPosition), 6)));
}

TEST(RcmSimCommand, HelpVersionAndUnknownOptions) {
  Command help({"--help"});
  EXPECT_EQ(help.Wait(), 0);
  EXPECT_NE(help.RestOfStdout().find("usage: rcm-sim"), std::string::npos);
  EXPECT_NE(help.RestOfStdout().find("--version"), std::string::npos);
  Command version({"--version"});
  EXPECT_EQ(version.Wait(), 0);
  // The literals are joined at compile time, so ROVIKDRIVE_VERSION has to be a string literal.
  EXPECT_EQ(version.RestOfStdout(), "rcm-sim " ROVIKDRIVE_VERSION "\n");
  EXPECT_EQ(version.RestOfStderr(), "");

  Command wrong({"--bogus"});
  EXPECT_NE(wrong.Wait(), 0);
  EXPECT_NE(wrong.RestOfStderr().find("--bogus"), std::string::npos);
  EXPECT_EQ(wrong.RestOfStdout(), "");

  // The rows cover a missing partner option, an address without a port, options that --serve does
  // not go with, a time that is no number, and options without their value. None is empty, so
  // arguments[0] below is valid.
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"--serve", "127.0.0.1:0"},
        std::vector<std::string>{"--dosdevices", "/tmp"},
        std::vector<std::string>{"--serve", "127.0.0.1", "--dosdevices", "/tmp"},
        std::vector<std::string>{"--serve", "127.0.0.1:0", "--dosdevices", "/tmp", "--pace"},
        std::vector<std::string>{"--serve", "127.0.0.1:0", "--dosdevices", "/tmp", "--link", "x"},
        std::vector<std::string>{"--serve", "127.0.0.1:0", "--dosdevices", "/tmp", "--control",
                                 "x"},
        std::vector<std::string>{"--return-after", "1"},
        std::vector<std::string>{"--control", "x", "--return-after", "soon"},
        std::vector<std::string>{"--control"}, std::vector<std::string>{"--link"},
        std::vector<std::string>{"--serve"}}) {
    Command misused(arguments);
    EXPECT_EQ(misused.Wait(), 2) << arguments[0] << " ...";
    EXPECT_NE(misused.RestOfStderr().find("usage: rcm-sim"), std::string::npos);
  }
  // A host it may not serve on is reported, and nothing is served.
  Command exposed({"--serve", "0.0.0.0:0", "--dosdevices", "/tmp"});
  // The command line itself is well formed, hence 1 and not the 2 of wrong usage.
  EXPECT_EQ(exposed.Wait(), 1);
  EXPECT_NE(exposed.RestOfStderr().find("not a loopback address"), std::string::npos);
  EXPECT_EQ(exposed.RestOfStdout(), "");
}

}  // namespace
}  // namespace RcmSimTest
