/*
 * Writes the tool's help texts to a stream the caller chooses: one for the whole program, one for
 * a single command. The general text builds its command list from the command table, while a
 * command's page joins its synopsis and description to a shared block of port options. Both write
 * straight to the stream, not through the queued writers of cli/Output.
 */
#include "cli/Help.h"

namespace Rovikctl {

namespace {

// A longer name is not cut; it only pushes its own summary out of line. "demo" gets six spaces of
// padding, so its summary starts after 2 + 10 + 1 = 13 characters.
constexpr int kCommandColumn = 10;  // characters: the width of the longest command name

}  // namespace

void PrintGeneralHelp(std::FILE* out) {
  std::fputs(
      "usage: rovikctl [--port NAME] [--trace] [--reply-timeout MS] [--no-reply-check]\n"
      "                [--shared] COMMAND [ARGUMENTS]\n"
      "       rovikctl COMMAND --help\n"
      "       rovikctl --version\n"
      "\n"
      "Checks and drives the two-wheeled robot through its robot control module.\n"
      "Without --port, a simulated robot control module is started in this process\n"
      "(said on standard error), so every command can be tried without the robot;\n"
      "not on Windows, which has no pseudo-terminal for it.\n"
      "\n"
      "Commands:\n",
      out);
  for (const Command& command : AllCommands()) {
    std::fprintf(out, "  %-*s %s\n", kCommandColumn, command.name, command.summary);
  }
  // The 500 here and in the command help is typed by hand, so it must change together with
  // kDefaultReplyTimeoutMs.
  std::fputs(
      "\n"
      "Options:\n"
      "  --port NAME  the robot's serial port: COM1 for /dev/ttyS0, COM2 for\n"
      "               /dev/ttyS1, ..., or a device such as /dev/ttyUSB0; on\n"
      "               Windows the COM port, e.g. COM3\n"
      "  --trace      print every packet and reply on standard error\n"
      "  --reply-timeout MS\n"
      "               give up on a reply after MS milliseconds (default 500; 0\n"
      "               waits without limit); a command whose exchanges failed\n"
      "               exits with status 1\n"
      "  --no-reply-check\n"
      "               take the robot's replies as they come; by default a reply\n"
      "               whose bytes break the packets' checksum rule fails the\n"
      "               command, as a garbled line's replies do\n"
      "  --shared     use the port even when another program has it open (on\n"
      "               Linux the tool refuses such a port and names the program)\n"
      "  -h, --help   print this help, or a command's help after its name\n"
      "  --version    print rovikctl's version\n"
      "\n"
      "Exit status: 0 done, 1 failed, 2 bad command line or not possible on this\n"
      "system, 128+N after signal N (130 after Ctrl-C), 141 when standard output\n"
      "was closed. A command that drives the wheels for a time stops them however\n"
      "it ends, short of SIGKILL.\n",
      out);
}

// The synopsis must hold the command's own name: for check, "[--trace] check" becomes "usage:
// rovikctl [--port NAME] [--trace] check". The description must end with its own newline, since
// the format adds none after it.
void PrintCommandHelp(const Command& command, std::FILE* out) {
  std::fprintf(out, "usage: rovikctl %s%s\n\n%s", command.takesPort ? "[--port NAME] " : "",
               command.synopsis, command.description);
  // Without takesPort this block is left out, so such a command has to describe any of these
  // options it accepts itself.
  if (command.takesPort) {
    std::fputs(
        "\n"
        "  --port NAME  the robot's serial port; without it, a simulated robot control\n"
        "               module in this process\n"
        "  --trace      print every packet and reply on standard error\n"
        "  --reply-timeout MS\n"
        "               give up on a reply after MS milliseconds (default 500; 0\n"
        "               waits without limit)\n"
        "  --no-reply-check\n"
        "               take replies that break the checksum rule as they come\n"
        "  --shared     use the port even when another program has it open\n",
        out);
  }
}

}  // namespace Rovikctl
