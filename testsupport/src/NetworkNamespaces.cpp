/*
 * Creates network namespaces with the ip tool, wires them together, and removes them on three
 * paths: the destructor, a signal handler and a sweep for leftovers of dead processes. A name is
 * built from prefix, pid and role, and the sweep reads the pid back out of it. The shared table of
 * paths is changed under a mutex, while the handler walks it without locking.
 */
#include "TestSupport/NetworkNamespaces.h"

#include <dirent.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <stdexcept>

namespace TestSupport {

namespace {

constexpr char kRunDirectory[] = "/run/netns/";
constexpr std::size_t kMaxNamespaces = 32;

// The paths of the namespaces alive now, for the signal handler, which may
// only make system calls: fixed storage, written before the handler can see it.
std::array<char[128], kMaxNamespaces> livePaths{};
std::mutex liveLock;

// The namespace is mounted on a file, so the mount must go before the unlink. MNT_DETACH lets the
// unmount succeed even while something still uses it.
void RemovePath(const char* path) {
  umount2(path, MNT_DETACH);
  unlink(path);
}

// Takes no lock, because the interrupted thread might hold it. Raising the signal again with its
// default action makes the process still end by that signal, so its parent sees the true cause.
extern "C" void RemoveOnSignal(int number) {
  for (auto& path : livePaths) {
    if (path[0] != '\0') RemovePath(path);
  }
  signal(number, SIG_DFL);
  raise(number);
}

void InstallSignalCleanup() {
  static std::once_flag once;
  std::call_once(once, [] {
    for (const int number : {SIGINT, SIGTERM, SIGHUP, SIGABRT, SIGSEGV, SIGBUS}) {
      struct sigaction action {};
      action.sa_handler = RemoveOnSignal;
      sigemptyset(&action.sa_mask);
      action.sa_flags = SA_RESETHAND;
      sigaction(number, &action, nullptr);
    }
  });
}

// Namespaces of earlier runs with this prefix whose process no longer exists
// (killed at a time-out). The pid must be the whole field up to the next dash,
// so another prefix that merely begins with this one is never matched.
void RemoveStale(const std::string& prefix) {
  DIR* directory = opendir(kRunDirectory);
  if (directory == nullptr) return;
  while (const dirent* entry = readdir(directory)) {
    const std::string name = entry->d_name;
    if (name.rfind(prefix, 0) != 0) continue;
    char* end = nullptr;
    const long pid = std::strtol(name.c_str() + prefix.size(), &end, 10);
    if (*end != '-') continue;
    // Signal 0 only probes. A failure other than ESRCH, such as EPERM, means the process exists.
    // With prefix "t-", "t-4711-a" yields pid 4711, while "t--a" yields 0 and is skipped, since
    // kill would take 0 as our own process group.
    if (pid > 0 && kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) {
      RemovePath((kRunDirectory + name).c_str());
    }
  }
  closedir(directory);
}

}  // namespace

void Run(const std::vector<std::string>& command) {
  std::string line;
  for (const auto& word : command) line += word + " ";
  // The words are joined unquoted, so none may hold spaces or shell characters. Merging standard
  // error into the pipe puts the tool's own message into the exception.
  std::string shell = line + "2>&1";
  FILE* pipe = popen(shell.c_str(), "r");
  if (pipe == nullptr) throw std::runtime_error("cannot run " + line);
  std::string output;
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) output += buffer;
  const int status = pclose(pipe);
  if (status != 0) throw std::runtime_error(line + "failed: " + output);
}

// Finds out by really making a namespace, which is removed again when the try block ends. An empty
// result means they can be made.
std::string NamespacesUnavailable(const std::string& prefix) {
  if (geteuid() != 0) {
    return "needs root to make network namespaces";
  }
  try {
    NetworkNamespace probe("probe", prefix);
  } catch (const std::exception& error) {
    return std::string("cannot make a network namespace: ") + error.what();
  }
  return {};
}

NetworkNamespace::NetworkNamespace(const std::string& role, const std::string& prefix)
    : name(prefix + std::to_string(getpid()) + "-" + role) {
  InstallSignalCleanup();
  RemoveStale(prefix);
  Run({"ip", "netns", "add", name});
  {
    std::lock_guard<std::mutex> hold(liveLock);
    for (auto& path : livePaths) {
      // An empty path marks a free slot.
      if (path[0] == '\0') {
        std::snprintf(path, sizeof path, "%s%s", kRunDirectory, name.c_str());
        break;
      }
    }
  }
  try {
    Ip({"link", "set", "lo", "up"});
  } catch (...) {
    // A constructor that throws gets no destructor call, so the namespace just added has to be
    // removed here.
    RemovePath((kRunDirectory + name).c_str());
    throw;
  }
}

NetworkNamespace::~NetworkNamespace() {
  const std::string path = kRunDirectory + name;
  std::lock_guard<std::mutex> hold(liveLock);
  for (auto& live : livePaths) {
    if (path == live) live[0] = '\0';
  }
  RemovePath(path.c_str());
}

void NetworkNamespace::Ip(const std::vector<std::string>& arguments) const {
  std::vector<std::string> command = {"ip", "-n", name};
  command.insert(command.end(), arguments.begin(), arguments.end());
  Run(command);
}

void NetworkNamespace::LoopbackMulticast() const {
  Ip({"link", "set", "lo", "multicast", "on"});
  Ip({"route", "add", "224.0.0.0/4", "dev", "lo"});
}

void Link(const NetworkNamespace& a, const std::string& nameA, const std::string& addressA,
          const NetworkNamespace& b, const std::string& nameB, const std::string& addressB) {
  // Naming b's namespace here creates the peer directly inside it, so the later b.Ip calls find
  // nameB there.
  a.Ip({"link", "add", nameA, "type", "veth", "peer", "name", nameB, "netns", b.Name()});
  a.Ip({"addr", "add", addressA, "dev", nameA});
  a.Ip({"link", "set", nameA, "up"});
  // The kernel refuses a route over a device that is down, so this follows the "up".
  a.Ip({"route", "add", "224.0.0.0/4", "dev", nameA});
  b.Ip({"link", "set", nameB, "up"});
  // With an empty addressB, b's end is up but has neither address nor multicast route.
  if (!addressB.empty()) {
    b.Ip({"addr", "add", addressB, "dev", nameB});
    b.Ip({"route", "add", "224.0.0.0/4", "dev", nameB});
  }
}

}  // namespace TestSupport
