/*
 * Holds the table of the tool's commands and looks a command up in it by name. Each entry joins
 * what a user reads (synopsis, summary, help text) with what a command's arguments may be, three
 * flags about how it runs, and a pointer to the function that does the work. FindCommand gets the
 * table through AllCommands and hands out a pointer into it, so the two share one list that is not
 * changed once built. A new command needs an entry here and its run function declared in
 * Command.h.
 */
#include "Command.h"

namespace Rovikctl {

// The table is a local static: it is built on the first call, later calls return the same object,
// and the language makes that first call safe from two threads at once. Being const and never
// resized, it keeps its entries at fixed addresses, which is what lets FindCommand return a
// pointer that stays good after the call.
const std::vector<Command>& AllCommands() {
  // The values are matched to Command's members by position. The three booleans are takesPort,
  // catchesInterrupts and printsResult, so move's true, true, false means it talks to the robot,
  // catches signals and does not exist to print; two of them swapped would still compile. The
  // second must stay true for move, odometry and latency, whose functions use context.interruption
  // without testing it for null. The positionals matter likewise: RunMove and RunWheel read
  // entries 0 and 1 with no size check of their own, relying on the two names listed here.
  static const std::vector<Command> commands = {
      {"ports",
       "ports",
       "list this machine's serial ports, to find the robot's",
       "Lists the serial ports that have hardware behind them, one a line: the\n"
       "device to give --port, then for a USB adapter \"usb VENDOR:PRODUCT\" and its\n"
       "product string, the fields two spaces apart. On Linux, built-in ports the\n"
       "kernel reserves without a UART are left out; on Windows the list is the COM\n"
       "ports in the registry's SERIALCOMM key, in number order, each with the\n"
       "device's friendly name where Windows has one. On Linux a port this user\n"
       "cannot open is marked \"(you cannot open it: REASON)\", and standard error\n"
       "says what to do about it. --port and --trace do not apply.\n",
       {},
       {},
       false,
       false,
       true,
       RunPorts},
      {"check",
       "[--port NAME] [--trace] check",
       "find out why the robot does not answer",
       "Checks, one line each, with ok, warn or fail and what to do:\n"
       "  port        it exists, this user may open it, no other program holds it\n"
       "              (on Linux the holder is named, as /proc shows it)\n"
       "  line        the rate read back from the device after the driver set it,\n"
       "              against the controller's 250000 baud\n"
       "  adapter     the USB adapter behind the port and its driver; its latency\n"
       "              timer, where it has one, against 1 ms\n"
       "  controller  one encoder query with a reply time-out of 500 ms: no answer,\n"
       "              replies cut short, garbled or followed by stray bytes, and the\n"
       "              round trip against the time on the wire\n"
       "  sensors     the sensor board among the HID devices, and on Linux whether\n"
       "              this user may read it\n"
       "Nothing moves: the query only reads the encoders. Exit status 0 when\n"
       "nothing failed (warnings included), 1 when something did.\n",
       {},
       {},
       true,
       false,
       true,
       RunCheck},
      {"init",
       "[--port NAME] init",
       "initialise the wheel controller",
       "Initialises both wheel axes of the controller: drive power off, velocities\n"
       "zero. Run it once after switching the robot on, before moving it.\n"
       "Prints \"initialised\".\n",
       {},
       {},
       true,
       false,
       false,
       RunInit},
      {"stop",
       "[--port NAME] stop",
       "stop both wheels and turn their power off",
       "Stops both wheels and turns their drive power off. Prints \"stopped\".\n",
       {},
       {},
       true,
       false,
       false,
       RunStop},
      {"move",
       "[--port NAME] move V W [--for SECONDS [--watchdog S]]",
       "drive at V m/s while turning at W rad/s",
       "Drives at V m/s forward (negative: backward) while turning at W rad/s\n"
       "(counter-clockwise positive). When a wheel would exceed 1.75 m/s, the driver\n"
       "scales V and W down together, so the path keeps its curvature; the command\n"
       "prints the speeds sent and says when the limit applied.\n"
       "  --for SECONDS  stop the wheels after this long (0 to 1000000 s); Ctrl-C,\n"
       "                 SIGTERM, SIGHUP or SIGQUIT stops them early, and the exit\n"
       "                 status is then 128 plus the signal's number (130 after\n"
       "                 Ctrl-C); so does a closed standard output (status 141)\n"
       "  --watchdog S   with --for: the driver stops the wheels when the tool has\n"
       "                 not commanded them for S seconds (it repeats the command\n"
       "                 every S/2 while it drives), should the tool stall\n"
       "Without --for the command returns at once and on the robot the wheels keep\n"
       "turning until 'rovikctl stop'.\n",
       {"V", "W"},
       {{"--for", true}, {"--watchdog", true}},
       true,
       true,
       false,
       RunMove},
      {"wheel",
       "[--port NAME] wheel left|right SPEED",
       "set one wheel's speed in m/s",
       "Sets one wheel's ground speed in m/s (forward positive; the driver clamps it\n"
       "to 1.75 m/s either way). The other wheel keeps its speed. On the robot the\n"
       "wheel keeps turning until 'rovikctl stop'.\n",
       {"left|right", "SPEED"},
       {},
       true,
       false,
       false,
       RunWheel},
      {"encoders",
       "[--port NAME] encoders",
       "print both encoder positions",
       "Prints both encoder positions in counts as \"right=R left=L\". The left\n"
       "encoder counts down when the robot drives forward.\n",
       {},
       {},
       true,
       false,
       true,
       RunEncoders},
      {"velocity",
       "[--port NAME] velocity",
       "print the measured velocity",
       "Prints the velocity measured by the controller as \"v=V w=W\": V in m/s\n"
       "(forward positive), W in rad/s (counter-clockwise positive).\n",
       {},
       {},
       true,
       false,
       true,
       RunVelocity},
      {"odometry",
       "[--port NAME] odometry --rate R [--for SECONDS] [--csv]",
       "stream the odometer's pose",
       "Starts the odometer with R updates per second and prints its pose every 1/R\n"
       "seconds (at most 50 lines a second) as \"x=X y=Y theta=T\": metres, metres,\n"
       "radians counter-clockwise, from the origin where the odometer started.\n"
       "  --rate R       odometer updates per second, at least 0.0167 (one a\n"
       "                 minute); above 1000, or inf, the odometer reads as fast as\n"
       "                 the line allows\n"
       "  --for SECONDS  end after this long (0 to 1000000 s); otherwise run until\n"
       "                 Ctrl-C or another signal (exit status 128 plus its number)\n"
       "                 or until standard output is closed (status 141)\n"
       "  --csv          print the header \"t,x,y,theta\", then one row a sample, t\n"
       "                 in seconds since the odometer started\n",
       {},
       {{"--rate", true}, {"--for", true}, {"--csv", false}},
       true,
       true,
       true,
       RunOdometry},
      {"latency",
       "[--port NAME] latency [--count N]",
       "measure the round trip of an encoder query",
       "Sends N encoder position queries (default 100) one after the other and\n"
       "prints the minimum, median, 99th percentile and maximum round trip, from\n"
       "the start of the write to the whole reply, beside the time the same bytes\n"
       "take on a 250000 baud line. Says when the median points at a USB serial\n"
       "adapter's latency timer, and how to lower it.\n"
       "  --count N      queries to send, 1 to 100000\n",
       {},
       {{"--count", true}},
       true,
       true,
       true,
       RunLatency},
      {"sensors",
       "sensors",
       "print the sensor board's three readings",
       "Finds the infrared sensor board among the HID devices, the same way the\n"
       "ProxSense plug-in does, and prints its three readings on one line as\n"
       "\"A B C\". Fails when no board is found or it sends no report.\n"
       "--port and --trace do not apply.\n",
       {},
       {},
       false,
       false,
       false,
       RunSensors},
      {"demo",
       "[--trace] demo [--speed FACTOR] [--svg PATH] [--watchdog S]",
       "drive the simulated robot around a course and draw its track",
       "Starts a simulated robot control module in this process (--port is refused:\n"
       "the demo compares the odometer with the simulator's true pose), starts the\n"
       "odometer at 50 updates per second and drives a square of 1 m sides, then a\n"
       "half circle of 0.5 m radius, showing each leg as it goes; about 23 s in all.\n"
       "At the end it prints the odometer's pose, the true pose and their\n"
       "difference, and writes an SVG picture of the odometer's track over the true\n"
       "path. Not on Windows, which has no pseudo-terminal for the simulator.\n"
       "  --speed FACTOR  drive FACTOR times as fast, from 0.0375 to 4 (a demo of\n"
       "                  10 minutes to 6 s)\n"
       "  --watchdog S    the driver stops the wheels when the demo has not\n"
       "                  commanded them for S seconds\n"
       "  --svg PATH      where to write the picture; default rovikctl-demo.svg in\n"
       "                  the current directory\n"
       "  --trace         print every packet and reply on standard output\n",
       {},
       {{"--speed", true}, {"--svg", true}, {"--watchdog", true}},
       false,
       true,
       false,
       RunDemo},
  };
  // Returned by reference, so callers share the one table and copy no strings or vectors. The
  // limits quoted in its help texts are plain text, not built from the constants that enforce
  // them: latency's 1 to 100000 repeats kLargestCount, and the 1000000 s of --for repeats
  // kLongestDuration. Change both places together.
  return commands;
}

// Returns a pointer into the static table, which the caller must not delete. Names match whole and
// with their case: "move" finds its entry, while "Move", "mov" and an empty string find none.
const Command* FindCommand(const std::string& name) {
  // A plain scan in table order is enough for a dozen entries. The loop variable has to be a
  // reference: with a copy, the address returned below would point at an object that is gone once
  // the loop ends.
  for (const Command& command : AllCommands()) {
    // One side is a std::string, so this compares characters, not the addresses of two C strings.
    // The first match wins, and a second entry with the same name could never be reached.
    if (name == command.name) return &command;
  }
  // Reached when no entry matched. An unknown name is an ordinary result here, not an exception,
  // so a caller has to test for null before using the pointer.
  return nullptr;
}

}  // namespace Rovikctl
