/*
 * Keeps a terminal open whose number equals that of a given path but which belongs to a separate
 * devpts instance, mounted in a child's own mount namespace. The child's script holds the slave
 * end and a sleep process the master end. The constructor waits until the script reports that it
 * is holding, and the destructor finishes the child.
 */
#include "TestSupport/OtherDevptsTerminal.h"

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <vector>

namespace TestSupport {

OtherDevptsTerminal::OtherDevptsTerminal(const std::string& path) {
  // For "/dev/pts/7" this is "7". A fresh devpts counts from 0, so the script opens 0 to 7 and
  // closes 0 to 6.
  const std::string number = std::filesystem::path(path).filename().string();
  // Opens terminals until one has the number, closes the lower ones again
  // (they are other programs' numbers here) and holds that one alone.
  const std::string script =
      "mount -t devpts -o newinstance,ptmxmode=0666 devpts /dev/pts || exit 3\n"
      "exec python3 -c '\n"
      "import os, subprocess, sys\n"
      "held = []\n"
      "while True:\n"
      "    master, slave = os.openpty()\n"
      "    held.append((master, slave))\n"
      "    if os.ttyname(slave) == \"/dev/pts/" +
      number +
      "\":\n"
      "        break\n"
      "    if len(held) > 4096:\n"
      "        sys.exit(4)\n"
      "for master, slave in held[:-1]:\n"
      "    os.close(master)\n"
      "    os.close(slave)\n"
      "master, slave = held[-1]\n"
      "far = subprocess.Popen([\"/bin/sleep\", \"3600\"], pass_fds=[master],\n"
      "                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,\n"
      "                       stderr=subprocess.DEVNULL)\n"
      "os.close(master)\n"
      "print(\"holding\", flush=True)\n"
      "sys.stdin.read()\n"
      "far.kill()\n"
      "'\n";
  // Without root, a user namespace is needed before mounting is allowed. Private propagation keeps
  // the new /dev/pts from showing up outside.
  std::vector<std::string> command =
      geteuid() == 0
          ? std::vector<std::string>{"/usr/bin/unshare", "--mount", "--propagation", "private"}
          : std::vector<std::string>{"/usr/bin/unshare", "--user",        "--map-root-user",
                                     "--mount",          "--propagation", "private"};
  command.insert(command.end(), {"/bin/sh", "-c", script});
  child = std::make_unique<ChildProcess>(command, "", std::vector<std::string>{});
  const std::optional<std::string> line = child->ReadLine(std::chrono::seconds(30));
  // A timeout, an early exit or any other text leaves this false without throwing.
  holding = line && *line == "holding";
}

OtherDevptsTerminal::~OtherDevptsTerminal() {
  // Its end of input lets the holder end its far end too.
  if (child) child->Finish(std::chrono::seconds(30));
}

std::string OtherDevptsTerminal::Why() { return child ? child->Errors() : std::string(); }

}  // namespace TestSupport
