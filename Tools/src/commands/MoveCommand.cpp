// `rovikctl move`: both wheels at once, until stopped or for a time.
#include <algorithm>
#include <string>

#include "RovikDrive/Motion.h"
#include "cli/Command.h"
#include "cli/Interruption.h"
#include "cli/Output.h"
#include "driving/Driving.h"
#include "session/RobotSession.h"

namespace Rovikctl {

namespace {

// Waits until `deadline` or a signal, repeating the wheel command as the
// watchdog needs meanwhile; true on a signal.
bool DriveUntil(RobotSession& session, Interruption& interruption, Clock::time_point deadline) {
  // Each pass sleeps to the nearer of the deadline and the next repeat. With --for 1.2 and a
  // repeat every 0.5 s it wakes at about 0.5 and 1.0, then at 1.2, where it returns. The loop
  // checks no answers itself; RunMove does that once it has stopped the wheels.
  for (;;) {
    const Clock::time_point wakeUp = std::min(deadline, session.KeepAliveDue());
    if (interruption.WaitUntil(wakeUp)) return true;
    // At the deadline no further wheel command goes out, even when a repeat is due at the same
    // moment, since the caller stops the wheels next.
    if (wakeUp == deadline) return false;
    session.KeepWheelsCommanded();
  }
}

int RunMove(const CommandContext& context) {
  const auto& positionals = context.arguments.Positionals();
  const double v = ParseNumber(positionals[0], "move", "V");
  const double w = ParseNumber(positionals[1], "move", "W");
  double seconds = 0;
  const bool timed = ForOption(context, "move", seconds);
  const double watchdog = WatchdogOption(context, "move");
  // Refused before the session opens, so a bad combination of options moves nothing.
  if (watchdog > 0 && !timed) {
    throw UsageError("move: --watchdog needs --for: without it the command ends at once", "move");
  }
  // Worked out for the message alone: Move below is given the request as typed, and the driver
  // applies the same limit itself. A request of v=3.5 w=0 is told as about v=1.750, with the 3.5
  // in the note.
  const RovikSerialWrapper::LimitedMotion sent = RovikSerialWrapper::LimitedMove(v, w);
  const std::string told = Format("v=%.3f m/s w=%.3f rad/s", sent.v, sent.w) +
                           LimitNote(sent.limited, Format("v=%g m/s w=%g rad/s", v, w));

  RobotSession session(context.global);
  if (!timed) {
    session.Robot().Move(v, w);
    session.CheckAnswered();
    Print("moving: " + told + "; " + KeepsTurning(session, "the wheels keep") + "\n");
    return kExitSuccess;
  }
  // The watchdog is set and the session told of the start before the packets go out, so the wheels
  // do not turn for a while without either.
  session.SetWatchdog(watchdog);
  session.WheelsStarting();
  session.Robot().Move(v, w);
  // One wheel may have taken its speed although the other's packet failed, so the wheels are
  // stopped before the failure is reported, and the warning is added only when that stop failed
  // too.
  if (!session.AllAnswered()) {
    const bool stopped = session.StopWheels();
    session.CheckAnswered(stopped ? "" : "the wheels may still be turning");
  }
  // The time counts from when the wheels have their speeds, not from before
  // the packets went out, so that the wheels turn the whole time asked for.
  const Clock::time_point start = Clock::now();
  Print("moving: " + told + Format(" for %g s\n", seconds));
  const bool interrupted = DriveUntil(session, *context.interruption, start + ToDuration(seconds));
  // Runs after a signal as well as at the deadline, and before anything is reported, so a slow or
  // closed output cannot delay the stop.
  const bool stopped = session.StopWheels();
  if (interrupted) {
    return Interrupted(*context.interruption, start,
                       stopped ? "wheels stopped" : session.StopFailure(), !stopped);
  }
  session.CheckAnswered("the wheels may still be turning");
  Print(Format("stopped after %.2f s\n", SecondsSince(start)));
  return kExitSuccess;
}

}  // namespace

Command MoveCommand() {
  Command command;
  command.name = "move";
  command.synopsis = "move V W [--for SECONDS [--watchdog S]]";
  command.summary = "drive at V m/s while turning at W rad/s";
  command.description =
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
      "turning until 'rovikctl stop'.\n";
  command.positionals = {"V", "W"};
  command.options = {{"--for", true}, {"--watchdog", true}};
  command.takesPort = true;
  // A signal has to come back through WaitUntil for RunMove to reach StopWheels; its default
  // action would end the process with the wheels still turning.
  command.catchesInterrupts = true;
  command.run = RunMove;
  return command;
}

}  // namespace Rovikctl
