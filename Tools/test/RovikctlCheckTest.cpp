// rovikctl check: its verdicts worked out from made-up inputs, and the built
// tool against the simulated controller, a fake one that garbles its replies,
// a port another process holds, a user without access, and simulated sensor boards.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "RcmSim/SimulatedRcm.h"
#include "TestSupport/FakeLine.h"
#include "TestSupport/HoldingProcess.h"
#include "TestSupport/TemporaryDirectory.h"
#include "ToolOutput.h"
#include "ToolProcess.h"
#include "check/Check.h"
#include "linux/CheckProbes.h"

// Exercises the check from the inside out. The CheckVerdicts tests hand made-up outcomes and error
// numbers straight to the functions that turn them into findings, and the CheckAdapter tests have
// a tty class tree in a temporary directory described. The RovikctlCheck tests run the built tool
// as a process of its own and read its exit status and its printed lines, which FindingLine picks
// out by level and subject, giving an empty string where there is none. Faults, marks and modes
// are therefore set on the port before the tool starts.
extern char** environ;

namespace RovikctlTest {
namespace {

using namespace std::chrono_literals;
using RcmSim::SimulatedRcm;
using Rovikctl::Finding;
using Rovikctl::Level;
using Rovikctl::QueryOutcome;
using TestSupport::FakeLine;
using TestSupport::TemporaryDirectory;
namespace fs = std::filesystem;

// Each row feeds one combination of counters to JudgeController and expects a level and a part of
// the text. The rows also fix which verdict wins when several could apply.
TEST(CheckVerdicts, ControllerFromTheQuerysOutcome) {
  struct Case {
    const char* name;
    QueryOutcome outcome;
    Level level;
    const char* text;  // part of the finding
  };
  // Fills in what all the rows share: two exchanges, and the encoder values 12 and -34 that the
  // healthy row expects in its text. For `late`, 0 means that no bytes came afterwards, while
  // nullopt means that they could not be counted.
  const auto outcome = [](std::uint64_t failures, std::uint64_t timeouts, std::uint64_t bad,
                          std::optional<std::size_t> late, std::uint64_t roundTrip) {
    QueryOutcome o;
    o.exchanges = 2;
    o.failures = failures;
    o.timeouts = timeouts;
    o.badReplies = bad;
    o.lateBytes = late;
    o.maxRoundTripMicros = roundTrip;
    o.right = 12;
    o.left = -34;
    return o;
  };
  // Failures that are neither time-outs nor bad replies mean a hung-up line: 2 failures, 0
  // time-outs and 0 bad. With one of each (2 failures, 1 time-out, 1 bad) the missing reply is
  // reported and not the garbled one, hence "1 of 2". Stray bytes fail the check even when no
  // exchange failed, and a slow but complete answer of 16400 microseconds is only a warning.
  const Case cases[] = {
      {"answers quickly", outcome(0, 0, 0, 0, 900), Level::kOk,
       "answered the encoder query (right=12 left=-34): round trip 0.9 ms (the wire alone "
       "takes 0.4 ms)"},
      {"answers slowly", outcome(0, 0, 0, 0, 16400), Level::kWarn, "latency timer"},
      {"silent", outcome(2, 2, 0, 0, 0), Level::kFail,
       "the RCM did not answer: is it powered? is this the right port?"},
      {"silent, where late bytes cannot be seen", outcome(2, 2, 0, std::nullopt, 0), Level::kFail,
       "the RCM did not answer"},
      {"replies too late", outcome(2, 2, 0, 12, 0), Level::kFail,
       "2 of 2 replies did not arrive in full within 500 ms (12 bytes came after the replies): "
       "a wrong rate or a noisy line"},
      {"one reply cut short", outcome(1, 1, 0, 0, 700), Level::kFail,
       "1 of 2 replies did not arrive in full"},
      {"line hung up", outcome(2, 0, 0, 0, 0), Level::kFail, "the line hung up"},
      // Refused replies count among the failures, yet they came whole.
      {"garbled", outcome(1, 0, 1, 0, 700), Level::kFail,
       "1 of 2 replies are garbled (their bytes break the checksum rule): a wrong rate or a "
       "noisy line"},
      {"both garbled", outcome(2, 0, 2, 0, 0), Level::kFail, "2 of 2 replies are garbled"},
      {"one garbled, one missing", outcome(2, 1, 1, 0, 0), Level::kFail,
       "1 of 2 replies did not arrive in full"},
      {"stray bytes", outcome(0, 0, 0, 3, 700), Level::kFail,
       "stray bytes after the replies (3 bytes came after the replies): a wrong rate"},
  };
  for (const Case& c : cases) {
    // Adds the row's name to the message of an expectation that fails below, since all rows share
    // the same lines.
    SCOPED_TRACE(c.name);
    const Finding finding = Rovikctl::JudgeController(c.outcome);
    EXPECT_EQ(finding.level, c.level) << finding.text;
    EXPECT_EQ(finding.subject, "controller");
    EXPECT_TRUE(Contains(finding.text, c.text)) << finding.text;
  }
}

// The permission advice is the driver's hint (its cases are tested with the
// driver), under the port's name as the check shows it; the check words the
// other failures itself.
TEST(CheckVerdicts, OpenFailures) {
  TemporaryDirectory directory("rovikctl-check");
  const std::string locked = (directory.Path() / "locked").string();
  std::ofstream(locked).put('\n');
  // Replaces whatever mode the umask left with exactly 0600, which the text must show as "(mode
  // 600)".
  fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_write);
  // The error number is passed in, so no open has to fail here, and the test gives the same result
  // for root, whom file modes do not stop.
  const Finding denied = Rovikctl::OpenFailure(locked, "robot (" + locked + ")", EACCES);
  EXPECT_EQ(denied.level, Level::kFail);
  // rfind with position 0 finds the text only at the very start, so this checks that the shown
  // name, and not the bare path, leads the message.
  EXPECT_EQ(denied.text.rfind("robot (" + locked + "): Permission denied: only its owner ", 0), 0u)
      << denied.text;
  EXPECT_TRUE(Contains(denied.text, "(mode 600)")) << denied.text;

  // An error with no advice of its own gets the system's message and a pointer to the port list,
  // again under the shown name rather than the path "COM1".
  const Finding other = Rovikctl::OpenFailure("COM1", "COM1 (/dev/ttyS0)", EIO);
  EXPECT_EQ(other.level, Level::kFail);
  EXPECT_EQ(other.text,
            "COM1 (/dev/ttyS0): Input/output error; see 'rovikctl ports' for the serial ports "
            "there are");
}

TEST(CheckVerdicts, ABoardThatDoesNotOpenSaysHowToGetAccess) {
  // The advice for a sensor board is to install the udev rules, so the text must name the rules
  // file.
  const Finding denied = Rovikctl::BoardOpenFailure("/dev/hidraw2", EACCES);
  EXPECT_TRUE(Contains(denied.text, "packaging/udev/60-rovikdrive.rules")) << denied.text;
}

// A tty class tree laid out as the kernel's, for the adapter's description.
class CheckAdapter : public ::testing::Test {
 protected:
  // Creates missing parent directories and ends the value with a newline, as the kernel's
  // attribute files do, so the code under test has to strip it. An empty value leaves a file that
  // holds just the newline.
  void Write(const fs::path& file, const std::string& value) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << value << "\n";
  }

  // A USB serial port ttyUSB0 behind an adapter, its driver `driver`, and a
  // latency timer when `latency` is not empty.
  void AddUsbTty(const std::string& driver, const std::string& latency) {
    // The identity files belong to the USB device, two levels above the port directory: 1-2, then
    // 1-2:1.0, then ttyUSB0. The description has to climb from the port to find them.
    const fs::path usb = root / "devices/pci0000:00/usb1/1-2";
    Write(usb / "idVendor", "0403");
    Write(usb / "idProduct", "6001");
    Write(usb / "product", "FT232R USB UART");
    const fs::path port = usb / "1-2:1.0/ttyUSB0";
    fs::create_directories(port / "tty/ttyUSB0");
    fs::create_directories(root / "bus/usb-serial/drivers" / driver);
    // The driver's name appears in this tree only as the name of the directory this link points
    // to, so it can be learnt only by following the link.
    fs::create_directory_symlink(root / "bus/usb-serial/drivers" / driver, port / "driver");
    // A driver without a latency timer has no such file at all, which is different from an empty
    // one.
    if (!latency.empty()) Write(port / "latency_timer", latency);
    fs::create_directories(root / "class/tty");
    // The class entry is a link into the device tree, as in the kernel's layout. Creating a link
    // that exists throws, so a test can call AddUsbTty once for its temporary directory.
    fs::create_directory_symlink(port / "tty/ttyUSB0", root / "class/tty/ttyUSB0");
    // Leads from the class entry back to the port directory with its driver link and latency
    // timer. It also closes a loop, so a recursive walk that follows links would not end in this
    // tree.
    fs::create_directory_symlink(port, port / "tty/ttyUSB0/device");
  }

  std::vector<Finding> Describe() {
    // The class directory is an argument, so the made-up tree stands in for /sys/class/tty and no
    // adapter needs to be plugged in.
    return Rovikctl::DescribeAdapter((root / "class/tty").string(), "/dev/ttyUSB0");
  }

  TemporaryDirectory temporary{"rovikctl-check"};
  // Bound to what `temporary` hands out, so it must stay declared after it: members are
  // initialised in the order of their declaration.
  const fs::path& root = temporary.Path();
};

TEST_F(CheckAdapter, NamesTheUsbAdapterAndItsDriver) {
  AddUsbTty("ftdi_sio", "1");
  const std::vector<Finding> findings = Describe();
  // ASSERT rather than EXPECT: it ends the test when a finding is missing, before the indexing
  // below would read past the vector's end. The adapter's identity comes first, the timer second.
  ASSERT_EQ(findings.size(), 2u);
  EXPECT_EQ(findings[0].level, Level::kOk);
  EXPECT_EQ(findings[0].text, "usb 0403:6001 FT232R USB UART, driver ftdi_sio");
  EXPECT_EQ(findings[1].level, Level::kOk);
  EXPECT_EQ(findings[1].text, "latency timer 1 ms");
}

// As udev's /dev/serial/by-id links name a port.
TEST_F(CheckAdapter, APortNamedThroughALinkIsTheAdapterItLinksTo) {
  AddUsbTty("ftdi_sio", "16");
  // An ordinary file in place of the device node, so that the link made below has something to
  // resolve to.
  Write(root / "dev/ttyUSB0", "");
  fs::create_directories(root / "by-id");
  // The target is relative to the link's own directory: by-id/../dev/ttyUSB0 is dev/ttyUSB0 under
  // the root. Resolving it against the working directory would miss it.
  fs::create_symlink("../dev/ttyUSB0", root / "by-id/usb-FTDI_FT232R_USB_UART-if00-port0");
  const std::vector<Finding> findings = Rovikctl::DescribeAdapter(
      (root / "class/tty").string(), (root / "by-id/usb-FTDI_FT232R_USB_UART-if00-port0").string());
  ASSERT_EQ(findings.size(), 2u);
  EXPECT_EQ(findings[0].text, "usb 0403:6001 FT232R USB UART, driver ftdi_sio");
  // The command must name ttyUSB0, the kernel's name, since the link's name has no entry in the
  // class tree.
  EXPECT_TRUE(Contains(findings[1].text, "sudo tee /sys/class/tty/ttyUSB0/device/latency_timer"))
      << findings[1].text;
}

TEST_F(CheckAdapter, ALatencyTimerAbove1MsIsAWarningWithItsFix) {
  AddUsbTty("ftdi_sio", "16");
  const std::vector<Finding> findings = Describe();
  ASSERT_EQ(findings.size(), 2u);
  EXPECT_EQ(findings[1].level, Level::kWarn);
  // The command gives the real /sys path although the timer was read from the temporary tree,
  // because it is meant to be pasted into a shell.
  EXPECT_TRUE(Contains(findings[1].text,
                       "latency timer 16 ms: the adapter holds each reply back that long; set it "
                       "to 1 ms with 'echo 1 | sudo tee /sys/class/tty/ttyUSB0/device/"
                       "latency_timer', and for good install the device rules"))
      << findings[1].text;
}

TEST_F(CheckAdapter, AnAdapterWithoutLatencyTimerOrAVirtualLine) {
  AddUsbTty("cp210x", "");
  const std::vector<Finding> findings = Describe();
  // Without a timer file there is just the identity: no timer finding, and no warning about its
  // absence. The USB numbers are the same as before because AddUsbTty always writes those.
  ASSERT_EQ(findings.size(), 1u);
  EXPECT_EQ(findings[0].text, "usb 0403:6001 FT232R USB UART, driver cp210x");
  // The tree has no entry for this name. That gives a finding of its own instead of an empty list.
  const std::vector<Finding> none =
      Rovikctl::DescribeAdapter((root / "class/tty").string(), "/dev/pts/4");
  ASSERT_EQ(none.size(), 1u);
  EXPECT_EQ(none[0].text, "none: /dev/pts/4 is a virtual line");
}

// The whole way through the built tool: encoder 0 must come out as right and encoder 1 as left,
// with the negative position keeping its sign.
TEST(RovikctlCheck, AHealthyControllerPassesEveryLine) {
  SimulatedRcm sim;
  sim.SetEncoderPosition(0, 1234);
  sim.SetEncoderPosition(1, -42);
  const ToolRun run = RunTool({"--port", sim.PortPath(), "check"});
  // This machine's own HID devices decide the sensor board's line.
  EXPECT_EQ(run.exitStatus, FindingLine(run.output, "fail", "sensors").empty() ? 0 : 1) << run;
  // Compares the entire line, so the padding counts too: the level takes 6 columns and the subject
  // 12.
  EXPECT_EQ(FindingLine(run.output, "ok", "port"),
            "ok    port        " + sim.PortPath() + " opens, and no other program holds it")
      << run;
  EXPECT_EQ(FindingLine(run.output, "ok", "line"),
            "ok    line        250000 baud, as the controller needs")
      << run;
  // A loaded machine may hold even a pseudo-terminal's reply back for a few
  // milliseconds, which the check rightly warns about.
  const std::string answered =
      FindingLine(run.output, "ok", "controller") + FindingLine(run.output, "warn", "controller");
  // At most one of the two joined lines is expected to be there. A controller line at the fail
  // level leaves both empty, and this expectation fails.
  EXPECT_TRUE(Contains(answered, "answered the encoder query (right=1234 left=-42): round trip"))
      << run;
  // The part after << is evaluated only when the expectation fails, so front() is not called on an
  // empty list.
  EXPECT_TRUE(sim.Faults().empty()) << sim.Faults().front();
}

// `rcm-sim --link` publishes its port as a link; the simulator holds both
// sides of its pseudo-terminal, and is the line's far end all the same.
TEST(RovikctlCheck, ThroughALinkTheSimulatorIsNoHolder) {
  TemporaryDirectory directory("rovikctl-link");
  const std::string link = (directory.Path() / "robot").string();
  SimulatedRcm sim;
  fs::create_symlink(sim.PortPath(), link);
  const ToolRun run = RunTool({"--port", link, "check"});
  // The finding shows the port as the user gave it, the link, and not the pseudo-terminal behind
  // it.
  EXPECT_EQ(FindingLine(run.output, "ok", "port"),
            "ok    port        " + link + " opens, and no other program holds it")
      << run;
  EXPECT_TRUE(Contains(
      FindingLine(run.output, "ok", "controller") + FindingLine(run.output, "warn", "controller"),
      "answered the encoder query"))
      << run;
}

// Real delays against the tool's 500 ms limit: 30 ms is slow but in time and gives a warning,
// while 700 ms misses the limit and fails.
TEST(RovikctlCheck, ControllerFaultsGiveTheirVerdict) {
  struct Case {
    const char* name;
    // A plain function pointer is enough because the lambdas in the table capture nothing.
    void (*fault)(SimulatedRcm& sim);
    const char* level;
    const char* text;
  };
  const Case cases[] = {
      {"silent", [](SimulatedRcm& sim) { sim.HoldReplies(true); }, "fail",
       "the RCM did not answer: is it powered? is this the right port?"},
      {"slow", [](SimulatedRcm& sim) { sim.DelayReplies(30ms); }, "warn",
       "the replies are held back on the way"},
      // The late replies are never taken for the next one's: both fail, and come later.
      {"later than the time-out", [](SimulatedRcm& sim) { sim.DelayReplies(700ms); }, "fail",
       "2 of 2 replies did not arrive in full within 500 ms (6 bytes came after the replies): a "
       "wrong rate or a noisy line"},
      {"cut short", [](SimulatedRcm& sim) { sim.SplitReplies({3}, 700ms); }, "fail",
       "replies did not arrive in full within 500 ms"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SimulatedRcm sim;
    c.fault(sim);
    const ToolRun run = RunTool({"--port", sim.PortPath(), "check"});
    // Looks for the line at the expected level only. A verdict with another level gives an empty
    // string, so the text check below covers the level as well.
    const std::string line = FindingLine(run.output, c.level, "controller");
    EXPECT_TRUE(Contains(line, c.text)) << run;
    // A warning leaves the exit status at 0; only a failure makes it 1. The std::string makes this
    // a comparison of characters rather than of pointers.
    EXPECT_EQ(run.exitStatus, std::string(c.level) == "fail" ? 1 : 0) << run;
    sim.HoldReplies(false);
  }
}

// Faults that need exact bytes on the wire, so a fake line with a fixed reply takes the
// simulator's place. Both of the check's queries get the same reply, hence "2 of 2".
TEST(RovikctlCheck, GarbledRepliesAndStrayBytesPointAtTheLine) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> reply;
    const char* text;
  };
  const Case cases[] = {
      {"wrong checksum", {0x00, 0x13, 0x00, 0x00, 0x01, 0x1d}, "2 of 2 replies are garbled"},
      // Neither reply is taken, though each alone would pass the checksum rule.
      {"bytes after each reply",
       {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x55, 0x55},
       "2 of 2 replies came with stray bytes after them: a wrong rate or a noisy line"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeLine fake(FakeLine::Answer::kFixed, c.reply);
    const ToolRun run = RunTool({"--trace", "--port", fake.Path(), "check"});
    EXPECT_EQ(run.exitStatus, 1) << run;
    EXPECT_TRUE(Contains(FindingLine(run.output, "fail", "controller"), c.text)) << run;
    // The trace goes to standard error; the output holds the findings alone.
    EXPECT_TRUE(Contains(run.errors, "Command: size= 4, cmd=00 e3 00 1d\n")) << run;
    for (const std::string& printed : Lines(run.output)) {
      // regex_match must cover the whole line: a level, a lower-case subject, at least two spaces,
      // then the text. A trace line such as "Command: ..." would not match.
      EXPECT_TRUE(std::regex_match(printed, std::regex("(ok|warn|fail) +[a-z]+  .*")))
          << "printed '" << printed << "'";
    }
  }
}

TEST(RovikctlCheck, APortHeldByAnotherProgramIsNamed) {
  SimulatedRcm sim;
  // Declared outside the block, together with the PID, because both are needed after the holder is
  // gone.
  ToolRun run;
  pid_t holderPid = -1;
  {
    // Lives to the end of this block, so it has the port open for the whole of the tool's run.
    const TestSupport::HoldingProcess holder(sim.PortPath());
    holderPid = holder.Pid();
    run = RunTool({"--port", sim.PortPath(), "check"});
  }
  EXPECT_EQ(run.exitStatus, 1) << run;
  EXPECT_TRUE(
      Contains(FindingLine(run.output, "fail", "port"),
               sim.PortPath() + " is held by sleep (PID " + std::to_string(holderPid) + ")"))
      << run;
  // Nothing is sent through a port that another program reads too.
  EXPECT_EQ(sim.PacketCount(), 0u);
}

TEST(RovikctlCheck, APortMarkedWithOnlyItsFarEndHoldingItNamesTheFarEnd) {
  if (geteuid() == 0) GTEST_SKIP() << "root opens a marked port all the same";
  SimulatedRcm sim;
  // This process also runs the simulator, so the descriptor that marks the port and the port's far
  // end belong to the same PID. That gives the case under test: a marked port with no outside
  // holder to blame.
  const int marker = open(sim.PortPath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(marker, 0);
  // From here on the system refuses further opens of the terminal to users without privileges. The
  // mark needs the descriptor to stay open, so it is closed only after both runs.
  ASSERT_EQ(ioctl(marker, TIOCEXCL), 0);
  const ToolRun run = RunTool({"--port", sim.PortPath(), "check"});
  // A command that goes through the session must give the same explanation, but as an error on
  // standard error instead of a finding on standard output.
  const ToolRun init = RunTool({"--port", sim.PortPath(), "init"});
  close(marker);
  const std::string farEnd = "RovikctlTest (PID " + std::to_string(getpid()) + ")";
  EXPECT_EQ(run.exitStatus, 1) << run;
  EXPECT_TRUE(Contains(FindingLine(run.output, "fail", "port"),
                       sim.PortPath() +
                           " is marked for exclusive use, yet the only other program "
                           "with it open is the one on its far end, " +
                           farEnd))
      << run;
  EXPECT_EQ(init.exitStatus, 1) << init;
  EXPECT_TRUE(Contains(init.errors,
                       "it is marked for exclusive use, yet the only other program "
                       "with it open is the one on its far end, " +
                           farEnd))
      << init;
}

TEST(RovikctlCheck, AMissingPortFailsWithoutTryingTheDriver) {
  const ToolRun run = RunTool({"--port", "/dev/rovikctl-no-such-port", "check"});
  EXPECT_EQ(run.exitStatus, 1) << run;
  EXPECT_TRUE(
      Contains(FindingLine(run.output, "fail", "port"),
               "/dev/rovikctl-no-such-port: No such file or directory; plug the adapter in"))
      << run;
  // No controller line, good or bad, shows that the check stopped at the port and did not go on to
  // the query.
  EXPECT_TRUE(FindingLine(run.output, "ok", "controller").empty()) << run;
  EXPECT_TRUE(FindingLine(run.output, "fail", "controller").empty()) << run;
}

// The tool run as a user who may not open the port: the test's own user
// after taking away its access, or, for root, which opens anything, nobody.
ToolRun RunWithoutAccess(const std::string& port) {
  std::array<int, 2> out{};
  // Both ends close on exec. The copy that dup2 makes does not inherit that flag, so standard
  // output is the tool's only hold on the pipe, and the pipe ends when the tool does.
  if (pipe2(out.data(), O_CLOEXEC) != 0) throw std::runtime_error("pipe2");
  const passwd* nobody = getpwnam("nobody");
  const bool root = geteuid() == 0;
  if (root && nobody == nullptr) throw std::runtime_error("no user nobody");
  // The group may open it, its owner may not: the group's verdict applies.
  if (chmod(port.c_str(), root ? 0660 : 0060) != 0) throw std::runtime_error("chmod");
  const pid_t child = fork();
  if (child == 0) {
    dup2(out[1], STDOUT_FILENO);
    // The order matters: the supplementary groups and the group go first, because after setuid the
    // process no longer has the right to change them. A group left over from root could still open
    // the port.
    if (root && (setgroups(0, nullptr) != 0 || setgid(nobody->pw_gid) != 0 ||
                 setuid(nobody->pw_uid) != 0)) {
      // _exit skips the destructors and exit handlers of the test process that fork copied. The
      // statuses 126 and 127 keep a failed set-up or exec apart from the 1 that the test expects
      // of the tool.
      _exit(126);
    }
    execl(ROVIKCTL, ROVIKCTL, "--port", port.c_str(), "check", static_cast<char*>(nullptr));
    _exit(127);
  }
  // The parent's own write end has to go, or the read loop below would never see the end of the
  // pipe.
  close(out[1]);
  ToolRun run;
  char buffer[4096];
  // Reads to the end before waiting: a tool blocked on a full pipe would not exit, and waitpid
  // would hang. Only standard output is collected, so run.errors stays empty.
  for (ssize_t got; (got = read(out[0], buffer, sizeof buffer)) > 0;) {
    run.output.append(buffer, static_cast<std::size_t>(got));
  }
  close(out[0]);
  int status = 0;
  waitpid(child, &status, 0);
  // Death by a signal becomes 128 plus its number, as a shell reports it: signal 9 gives 137.
  run.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return run;
}

TEST(RovikctlCheck, PermissionDeniedSaysHowToGetAccess) {
  SimulatedRcm sim;
  const ToolRun run = RunWithoutAccess(sim.PortPath());
  EXPECT_EQ(run.exitStatus, 1) << run;
  const std::string line = FindingLine(run.output, "fail", "port");
  EXPECT_TRUE(Contains(line, sim.PortPath() + ": Permission denied")) << run;
  // Which fix depends on this machine's groups; each names the device's group.
  EXPECT_TRUE(Contains(line, "; join it with 'sudo usermod -aG ") ||
              Contains(line, "after this session began; log out and in again") ||
              Contains(line, "although this session is in its group"))
      << run;
  // The refusal must come before any exchange: the simulator has not received a single packet.
  EXPECT_EQ(sim.PacketCount(), 0u);
}

}  // namespace
}  // namespace RovikctlTest
