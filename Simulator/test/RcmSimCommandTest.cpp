// The rcm-sim command, run as a user would: it must print a port a client can
// talk to and stop cleanly on a signal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "LineClient.h"

extern char** environ;

namespace RcmSimTest {
namespace {

// A child process with its standard output and error on pipes.
class Command {
 public:
  explicit Command(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), RCM_SIM_COMMAND);
    std::array<int, 2> out{};
    std::array<int, 2> err{};
    if (::pipe2(out.data(), O_CLOEXEC) != 0 || ::pipe2(err.data(), O_CLOEXEC) != 0) {
      throw std::runtime_error("pipe");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addclose(&actions, err[0]);
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    const int error = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(err[1]);
    stdoutFd = out[0];
    stderrFd = err[0];
    if (error != 0) throw std::runtime_error("posix_spawn " + arguments[0]);
  }

  ~Command() {
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      Wait();
    }
    ::close(stdoutFd);
    ::close(stderrFd);
  }

  // The first line of standard output, without its newline; empty on timeout.
  std::string FirstLine(std::chrono::milliseconds timeout = kReplyTimeout) {
    std::string line;
    const auto deadline = Clock::now() + timeout;
    char c = 0;
    while (Clock::now() < deadline) {
      pollfd ready{stdoutFd, POLLIN, 0};
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (::poll(&ready, 1, static_cast<int>(std::max<long long>(0, left.count()))) <= 0) break;
      if (::read(stdoutFd, &c, 1) != 1 || c == '\n') return line;
      line += c;
    }
    return line;
  }

  // Everything left on a stream, once the child has closed it.
  static std::string Rest(int fd) {
    std::string text;
    char buffer[256];
    ssize_t got = 0;
    while ((got = ::read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, buffer + got);
    return text;
  }
  std::string RestOfStdout() { return Rest(stdoutFd); }
  std::string RestOfStderr() { return Rest(stderrFd); }

  void Signal(int number) { ::kill(pid, number); }

  // The exit status, or -1 when it died of a signal.
  int Wait() {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid = -1;
  int stdoutFd = -1;
  int stderrFd = -1;
};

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

TEST(RcmSimCommand, LogSaysWhatTheRobotDoes) {
  Command command({"--log"});
  const std::string path = command.FirstLine();
  ASSERT_FALSE(path.empty()) << "no port printed";
  {
    LineClient client(path);
    // A query, 0.3 m/s forward on both wheels (the left one mirrored), in
    // effect, then a stop as the driver sends it, then a set-up command.
    const auto units = static_cast<std::uint32_t>(0.3 * 1644830.3336845355);
    const std::vector<Bytes> packets = {
        Packet(0, kQueryPosition),
        Packet16(1, kSetPower, 0x4CC0),
        Packet32(0, kSetVelocity, units),
        Packet32(1, kSetVelocity, static_cast<std::uint32_t>(-static_cast<std::int32_t>(units))),
        Packet(1, kUpdate),
        Packet(0, kUpdate),
        Packet32(1, kSetVelocity, 0),
        Packet32(0, kSetVelocity, 0),
        Packet16(1, kSetPower, 0),
        Packet(1, kUpdate),
        Packet(0, kUpdate),
        Packet(0, 0x39),
    };
    for (const Bytes& packet : packets) {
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
  ASSERT_GT(address.size(), std::string("127.0.0.1:").size()) << address;
  command.Signal(SIGTERM);
  EXPECT_EQ(command.Wait(), 0) << command.RestOfStderr();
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
  Command taken({"--link", link});
  EXPECT_EQ(taken.Wait(), 1);
  EXPECT_NE(taken.RestOfStderr().find("--link: cannot create " + link + ": File exists"),
            std::string::npos);
  EXPECT_EQ(taken.RestOfStdout(), "");
  EXPECT_EQ(::unlink(link.c_str()), 0);
  EXPECT_EQ(::rmdir(folder.c_str()), 0);
}

TEST(RcmSimCommand, HelpAndUnknownOptions) {
  Command help({"--help"});
  EXPECT_EQ(help.Wait(), 0);
  EXPECT_NE(help.RestOfStdout().find("usage: rcm-sim"), std::string::npos);

  Command wrong({"--bogus"});
  EXPECT_NE(wrong.Wait(), 0);
  EXPECT_NE(wrong.RestOfStderr().find("--bogus"), std::string::npos);
  EXPECT_EQ(wrong.RestOfStdout(), "");

  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"--serve", "127.0.0.1:0"},
        std::vector<std::string>{"--dosdevices", "/tmp"},
        std::vector<std::string>{"--serve", "127.0.0.1", "--dosdevices", "/tmp"},
        std::vector<std::string>{"--serve", "127.0.0.1:0", "--dosdevices", "/tmp", "--pace"},
        std::vector<std::string>{"--serve", "127.0.0.1:0", "--dosdevices", "/tmp", "--link", "x"},
        std::vector<std::string>{"--link"}, std::vector<std::string>{"--serve"}}) {
    Command misused(arguments);
    EXPECT_EQ(misused.Wait(), 2) << arguments[0] << " ...";
    EXPECT_NE(misused.RestOfStderr().find("usage: rcm-sim"), std::string::npos);
  }
  // A host it may not serve on is reported, and nothing is served.
  Command exposed({"--serve", "0.0.0.0:0", "--dosdevices", "/tmp"});
  EXPECT_EQ(exposed.Wait(), 1);
  EXPECT_NE(exposed.RestOfStderr().find("not a loopback address"), std::string::npos);
  EXPECT_EQ(exposed.RestOfStdout(), "");
}

}  // namespace
}  // namespace RcmSimTest
