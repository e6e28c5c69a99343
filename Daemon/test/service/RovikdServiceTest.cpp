// rovikd under a service manager, without one running: the notify protocol's
// messages on a socket the test makes, and the unit's stop command against a
// simulated robot.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Log.h"
#include "NotifySocket.h"
#include "RcmSim/SimulatedRcm.h"
#include "RobotCore.h"
#include "ServiceWatchdog.h"
#include "TestSupport/ChildProcess.h"
#include "TestSupport/TemporaryDirectory.h"

namespace Rovikd {
namespace {

using namespace std::chrono_literals;
using ServiceTest::NotifySocket;
using TestSupport::ChildOptions;
using TestSupport::ChildProcess;

// Wide, for a loaded two-core machine; a passing test takes far less.
constexpr auto kPatience = 60s;

// A build without libsystemd sends no message at all.
#define SKIP_WITHOUT_NOTIFY() \
  if (!ROVIK_NOTIFY_BUILT) GTEST_SKIP() << "rovikd is built without libsystemd (libsystemd-dev)"

// Whether the line is marked for one program alone: only root opens it then,
// and sees the mark.
bool MarkedExclusive(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return errno == EBUSY;
  int mark = 0;
  ::ioctl(fd, TIOCGEXCL, &mark);
  ::close(fd);
  return mark != 0;
}

bool Eventually(const std::function<bool()>& condition) {
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// The log's lines, to wait for one.
class LogLines {
 public:
  Log log{[this](const std::string& line) {
    {
      std::lock_guard<std::mutex> hold(lock);
      text += line;
    }
    grew.notify_all();
  }};
  bool WaitFor(const std::string& part) {
    std::unique_lock<std::mutex> hold(lock);
    return grew.wait_for(hold, kPatience, [&] { return text.find(part) != std::string::npos; });
  }
  std::string Text() {
    std::lock_guard<std::mutex> hold(lock);
    return text;
  }

 private:
  std::mutex lock;
  std::condition_variable grew;
  std::string text;
};

// The manager's variables for this process, for libsystemd to read.
class ManagedEnvironment {
 public:
  ManagedEnvironment(const std::string& socket, const char* watchdogMicros) {
    setenv("NOTIFY_SOCKET", socket.c_str(), 1);
    setenv("WATCHDOG_USEC", watchdogMicros, 1);
  }
  ~ManagedEnvironment() {
    unsetenv("NOTIFY_SOCKET");
    unsetenv("WATCHDOG_USEC");
  }
};

// A front end's callback that does not return hangs the reader: the
// keep-alives stop, while a robot that is merely silent leaves them going.
TEST(ServiceWatchdog, KeepAlivesGoOnWhileTheRobotIsSilentAndStopWhileTheReaderHangs) {
  SKIP_WITHOUT_NOTIFY();
  TestSupport::TemporaryDirectory directory("rovikd-notify");
  NotifySocket notify((directory.Path() / "notify").string());
  RcmSim::SimulatedRcm sim;
  LogLines lines;
  RobotSettings settings;
  settings.port = sim.PortPath();
  settings.replyTimeoutMs = 100;
  settings.reopenInterval = 0.2;
  // Not this test's concern: a stale slave of a reused pseudo-terminal number,
  // another program's on a busy machine, would count as a holder.
  settings.shared = true;
  RobotCore core(settings, lines.log);
  const LoopLiveness reader = ReaderLiveness(core);
  // 0.2 s, ten exchanges of 100 ms and the margin: the test outlasts it below.
  ASSERT_LT(reader.allowance, 4s);

  std::mutex lock;
  std::condition_variable released;
  bool hang = false;
  bool hanging = false;
  // However the test ends, the reader is let go before the core goes.
  struct Release {
    std::function<void()> release;
    ~Release() { release(); }
  } letGo{[&] {
    {
      std::lock_guard<std::mutex> hold(lock);
      hang = false;
    }
    released.notify_all();
  }};
  RobotCore::Subscription subscription = core.Subscribe([&](const OdometrySample&) {
    std::unique_lock<std::mutex> hold(lock);
    if (!hang) return;
    hanging = true;
    released.notify_all();
    released.wait(hold, [&] { return !hang; });
  });

  const ManagedEnvironment managed(notify.Path(), "500000");
  std::unique_ptr<ServiceWatchdog> watchdog = StartServiceWatchdog({&core}, lines.log);
  ASSERT_NE(watchdog, nullptr);
  ASSERT_TRUE(notify.WaitFor("WATCHDOG=1", 2, kPatience)) << lines.Text();

  // Silent for longer than the allowance: every keep-alive still comes.
  sim.SilenceReplies(true);
  ASSERT_TRUE(lines.WaitFor("link lost")) << lines.Text();
  const std::size_t before = notify.Count("WATCHDOG=1");
  ASSERT_TRUE(notify.WaitFor("WATCHDOG=1", before + 10, kPatience)) << lines.Text();
  EXPECT_EQ(lines.Text().find("has not gone round"), std::string::npos) << lines.Text();
  sim.SilenceReplies(false);

  {
    std::unique_lock<std::mutex> hold(lock);
    hang = true;
    ASSERT_TRUE(released.wait_for(hold, kPatience, [&] { return hanging; }));
  }
  ASSERT_TRUE(lines.WaitFor("the reading loop has not gone round for")) << lines.Text();
  // Nothing after the line while the reader stays stuck.
  ASSERT_TRUE(notify.Settle(kPatience));
  const std::size_t atHang = notify.Count("WATCHDOG=1");
  EXPECT_FALSE(notify.WaitFor("WATCHDOG=1", atHang + 1, 2s)) << lines.Text();

  letGo.release();
  EXPECT_TRUE(lines.WaitFor("the reading loop goes round again")) << lines.Text();
  EXPECT_TRUE(notify.WaitFor("WATCHDOG=1", notify.Count("WATCHDOG=1") + 1, kPatience));
  watchdog.reset();
  subscription.Reset();
  EXPECT_TRUE(core.Shutdown());
}

ChildOptions Managed(std::vector<std::string> argv, const NotifySocket& notify) {
  ChildOptions options;
  options.argv = std::move(argv);
  options.environment = {"NOTIFY_SOCKET=" + notify.Path(), "WATCHDOG_USEC=1000000"};
  return options;
}

TEST(RovikdService, TellsReadyOnceTheRobotAnsweredKeepsAliveAndTellsTheStop) {
  SKIP_WITHOUT_NOTIFY();
  TestSupport::TemporaryDirectory directory("rovikd-notify");
  NotifySocket notify((directory.Path() / "notify").string());
  RcmSim::SimulatedRcm sim;
  ChildProcess daemon(Managed({ROVIKD, "--web", "0", "--port", sim.PortPath()}, notify));
  ASSERT_TRUE(notify.WaitFor("READY=1", 1, kPatience)) << daemon.SoFar();
  // The robot had answered: its start is on the log before the message went.
  EXPECT_TRUE(daemon.WaitForErrors("started: robot on " + sim.PortPath(), 1s)) << daemon.SoFar();
  EXPECT_EQ(notify.Count("READY=1"), 1u);
  EXPECT_NE(notify.Messages().front().find("\nSTATUS=serving 1 robot(s); web console at http"),
            std::string::npos)
      << notify.Messages().front();
  EXPECT_TRUE(notify.WaitFor("WATCHDOG=1", 3, kPatience)) << daemon.SoFar();

  daemon.Signal(SIGTERM);
  const TestSupport::ChildRun run = daemon.Finish(kPatience);
  EXPECT_EQ(run.exitStatus, 0) << run;
  EXPECT_TRUE(notify.WaitFor("STOPPING=1", 1, kPatience));
}

TEST(RovikdService, IsNeverReadyWhenTheRobotDoesNotAnswer) {
  SKIP_WITHOUT_NOTIFY();
  TestSupport::TemporaryDirectory directory("rovikd-notify");
  NotifySocket notify((directory.Path() / "notify").string());
  RcmSim::SimulatedRcm sim;
  sim.SilenceReplies(true);
  const TestSupport::ChildRun run = TestSupport::RunChild(
      Managed({ROVIKD, "--web", "0", "--port", sim.PortPath(), "--reply-timeout", "100"}, notify),
      kPatience);
  EXPECT_EQ(run.exitStatus, 1) << run;
  EXPECT_NE(run.errors.find("initialising the robot on '" + sim.PortPath() + "' failed"),
            std::string::npos)
      << run;
  ASSERT_TRUE(notify.Settle(kPatience));
  EXPECT_EQ(notify.Count("READY=1"), 0u);
  EXPECT_EQ(notify.Count("WATCHDOG=1"), 0u);
}

TEST(RovikdService, AConfigurationFileThatCannotBeUsedExitsWithTwo) {
  TestSupport::TemporaryDirectory directory("rovikd-config");
  const std::string path = (directory.Path() / "robot.conf").string();
  std::ofstream(path) << "# the lab's robot\nweb = 0\nrate = 0\n";
  ChildOptions options;
  options.argv = {ROVIKD, "--config", path};
  const TestSupport::ChildRun run = TestSupport::RunChild(options, kPatience);
  EXPECT_EQ(run.exitStatus, 2) << run;
  EXPECT_EQ(run.errors.rfind("rovikd: " + path + ":3: --rate wants a number", 0), 0u) << run;
  EXPECT_EQ(run.output, "") << run;
}

// The unit's ExecStopPost=, its program the build's and its port the simulator's.
std::vector<std::string> StopCommand(const std::string& port) {
  std::ifstream unit(ROVIKD_UNIT);
  std::string line;
  while (std::getline(unit, line)) {
    const std::string key = "ExecStopPost=-";
    if (line.rfind(key, 0) != 0) continue;
    std::istringstream words(line.substr(key.size()));
    std::vector<std::string> argv;
    for (std::string word; words >> word;) argv.push_back(word == "/dev/%I" ? port : word);
    if (!argv.empty() && argv[0] == std::string(ROVIK_BINDIR) + "/rovikctl") argv[0] = ROVIKCTL;
    return argv;
  }
  return {};
}

TEST(RovikdService, TheUnitsStopCommandStopsARobotAKilledRovikdLeftDriving) {
  namespace beast = boost::beast;
  namespace net = boost::asio;
  RcmSim::SimulatedRcm sim;
  const std::vector<std::string> stop = StopCommand(sim.PortPath());
  ASSERT_EQ(stop, (std::vector<std::string>{ROVIKCTL, "--port", sim.PortPath(), "stop"}));

  ChildOptions options;
  options.argv = {ROVIKD, "--web", "127.0.0.1:0", "--port", sim.PortPath(), "--cmd-timeout", "600"};
  ChildProcess daemon(options);
  ASSERT_TRUE(daemon.WaitForErrors("web console at", kPatience)) << daemon.SoFar();
  std::smatch found;
  const std::string errors = daemon.SoFar().errors;
  ASSERT_TRUE(std::regex_search(errors, found, std::regex("http://127\\.0\\.0\\.1:([0-9]+)/")));
  {
    net::io_context context;
    beast::websocket::stream<net::ip::tcp::socket> client(context);
    net::ip::tcp::resolver resolver(context);
    net::connect(client.next_layer(), resolver.resolve("127.0.0.1", found[1].str()));
    client.handshake("127.0.0.1:" + found[1].str(), "/ws");
    client.text(true);
    const nlohmann::json publish = {{"op", "publish"},
                                    {"topic", "/cmd_vel"},
                                    {"msg", {{"linear", {{"x", 0.2}}}, {"angular", {{"z", 0.0}}}}}};
    client.write(net::buffer(publish.dump()));
    ASSERT_TRUE(Eventually([&] { return sim.ActiveVelocity(0) != 0; })) << daemon.SoFar();
    // Killed with the connection open: no front end or watchdog of rovikd's is left to stop it.
    daemon.Signal(SIGKILL);
    EXPECT_EQ(daemon.Finish(kPatience).exitStatus, 128 + SIGKILL);
  }
  ASSERT_NE(sim.ActiveVelocity(0), 0) << "the robot stopped without the unit's stop command";
  // A real adapter's exclusive mark goes with its last holder at once; the
  // simulated line's far end clears a killed client's mark once it sees the
  // close, which a loaded machine or valgrind can delay.
  ASSERT_TRUE(Eventually([&] { return !MarkedExclusive(sim.PortPath()); }))
      << "the simulator kept the killed rovikd's exclusive mark";

  ChildOptions command;
  command.argv = stop;
  const TestSupport::ChildRun run = TestSupport::RunChild(command, kPatience);
  EXPECT_EQ(run.exitStatus, 0) << run;
  EXPECT_TRUE(Eventually([&] {
    return sim.ActiveVelocity(0) == 0 && sim.ActiveVelocity(1) == 0 && sim.Power(0) == 0 &&
           sim.Power(1) == 0;
  })) << run;
}

}  // namespace
}  // namespace Rovikd
