// Runs a command among simulated sensor boards: a private mount namespace
// (a user namespace too when not root) in which /sys/class/hidraw and
// /dev/hidraw* are a tree of our own. A supervising process, this program
// started afresh, builds the namespace, watches the command's accesses to the
// tree with inotify and reports them back; the request and report travel as
// text (SandboxRequest.h).
#include "SensorBoardSim/HidSandbox.h"

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "SandboxRequest.h"

extern char** environ;

namespace SensorBoardSim {

namespace {

constexpr char kSysClassDirectory[] = "/sys/class";
constexpr char kHidrawClassDirectory[] = "/sys/class/hidraw";
constexpr char kDevDirectory[] = "/dev";
constexpr char kHidrawName[] = "hidraw";
constexpr int kHidrawMajor = 241;  // any free character-device major serves
constexpr int kSetupFailedStatus = 125;
constexpr int kCannotRunStatus = 127;
// Both close events are needed: the kernel reports one for files opened for writing and the other
// for the rest.
constexpr std::uint32_t kWatchMask = IN_OPEN | IN_ACCESS | IN_CLOSE_WRITE | IN_CLOSE_NOWRITE;
// Set only in the supervising process: "REQUEST REPORT OUTPUT ERRORS", its descriptors.
constexpr char kSupervisorVariable[] = "HID_SANDBOX_SUPERVISOR";

// Owns one descriptor and closes it on destruction; a negative value means there is none. Copying
// is disabled because two owners would close the same number twice.
class FileDescriptor {
 public:
  explicit FileDescriptor(int descriptor = -1) : fd(descriptor) {}
  ~FileDescriptor() {
    if (fd >= 0) {
      close(fd);
    }
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int Get() const { return fd; }

 private:
  int fd;
};

// Reads errno, so call it directly after the failing call, before another call can change it.
std::runtime_error SystemError(const std::string& what) {
  return std::runtime_error(what + ": " + std::strerror(errno));
}

// A single write may take only part of the data, so this goes on from where the last one stopped
// and retries after a signal.
void WriteAll(int fd, const std::string& data) {
  std::size_t written = 0;
  while (written < data.size()) {
    const ssize_t count = write(fd, data.data() + written, data.size() - written);
    if (count < 0) {
      if (errno == EINTR) {
        continue;
      }
      throw SystemError("write");
    }
    written += static_cast<std::size_t>(count);
  }
}

// The mode counts only when the file is created, and the umask still applies to it.
void WriteFile(const std::string& path, const std::string& contents, mode_t mode = 0644) {
  const FileDescriptor file(open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode));
  if (file.Get() < 0) {
    throw SystemError("create " + path);
  }
  WriteAll(file.Get(), contents);
}

std::string ReadAllFrom(int fd) {
  std::string data;
  // The supervisor writes through descriptors that share this file offset, which is then at the
  // end. Without the rewind the first read would find nothing.
  if (lseek(fd, 0, SEEK_SET) < 0) {
    throw SystemError("lseek");
  }
  char chunk[4096];
  for (;;) {
    const ssize_t count = read(fd, chunk, sizeof chunk);
    if (count < 0 && errno == EINTR) {
      continue;
    }
    if (count < 0) {
      throw SystemError("read");
    }
    if (count == 0) {
      return data;
    }
    data.append(chunk, static_cast<std::size_t>(count));
  }
}

void MakeDirectory(const std::string& path) {
  if (mkdir(path.c_str(), 0755) != 0) {
    throw SystemError("mkdir " + path);
  }
}

void Mount(const char* source, const std::string& target, const char* type, unsigned long flags,
           const char* data) {
  if (mount(source, target.c_str(), type, flags, data) != 0) {
    throw SystemError(std::string("mount ") + (source ? source : "") + " on " + target);
  }
}

// A private mount namespace whose mounts never reach the rest of the system.
void EnterPrivateMountNamespace() {
  // Read before unshare: in a new user namespace without a mapping, these calls would return the
  // overflow id instead.
  const uid_t uid = geteuid();
  const gid_t gid = getegid();
  // Root needs only the mount namespace. If that is refused, as it can be in a container, root
  // takes the user namespace route as well.
  if (uid != 0 || unshare(CLONE_NEWNS) != 0) {
    if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) {
      throw SystemError("unshare");
    }
    // Keep our own ids: the command then runs as the same user, without privileges.
    WriteFile("/proc/self/setgroups", "deny");
    // The fields are the id inside, the id outside and the length of the range: user 1000 writes
    // "1000 1000 1".
    WriteFile("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1");
    // Without privileges the kernel accepts a group map only after setgroups has been denied, so
    // that write has to come first.
    WriteFile("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1");
  }
  // A new mount namespace inherits the propagation mode, and many systems mount / as shared.
  // Without this step, mounts made here by root could spread back to the host.
  Mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr);
}

// A prefix test, since rfind may only match at position 0. It accepts "hidraw0" and also plain
// "hidraw", so shadowing /sys/class removes the real class directory too.
bool IsHidrawName(const std::string& name) { return name.rfind(kHidrawName, 0) == 0; }

// Covers `directory` with an empty tmpfs and brings every entry back except those
// named hidraw*, so the caller can lay its own in their place. Real device
// nodes come back as bind mounts and keep working.
void ShadowDirectory(const std::string& directory) {
  const FileDescriptor original(open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (original.Get() < 0) {
    throw SystemError("open " + directory);
  }
  struct Entry {
    std::string name;
    mode_t type;
  };
  std::vector<Entry> entries;
  {
    // closedir closes the descriptor it was given, so the listing gets a duplicate and the
    // original stays open for the steps after the mount.
    const int listingFd = fcntl(original.Get(), F_DUPFD_CLOEXEC, 0);
    const std::unique_ptr<DIR, int (*)(DIR*)> listing(
        listingFd >= 0 ? fdopendir(listingFd) : nullptr, closedir);
    if (!listing) {
      // When fdopendir fails, the descriptor still belongs to the caller.
      if (listingFd >= 0) {
        close(listingFd);
      }
      throw SystemError("list " + directory);
    }
    while (const dirent* entry = readdir(listing.get())) {
      const std::string name = entry->d_name;
      struct stat status {};
      if (name == "." || name == ".." || IsHidrawName(name) ||
          fstatat(original.Get(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
        // Entries that vanished between listing and fstatat are passed over too.
        continue;
      }
      entries.push_back({name, status.st_mode & S_IFMT});
    }
  }
  Mount("tmpfs", directory, "tmpfs", MS_NOSUID, "mode=755");
  // The covered directory stays reachable through the descriptor opened before.
  const std::string originalPath = "/proc/self/fd/" + std::to_string(original.Get()) + "/";
  for (const Entry& entry : entries) {
    const std::string target = directory + "/" + entry.name;
    const std::string source = originalPath + entry.name;
    // Links are copied by their text, because a bind mount would follow them. A relative link
    // still resolves, as it sits in the same directory.
    if (entry.type == S_IFLNK) {
      char link[4096];
      const ssize_t length = readlinkat(original.Get(), entry.name.c_str(), link, sizeof link - 1);
      if (length < 0) {
        throw SystemError("readlink " + source);
      }
      if (symlink(std::string(link, static_cast<std::size_t>(length)).c_str(), target.c_str()) !=
          0) {
        throw SystemError("symlink " + target);
      }
      continue;
    }
    // A bind mount needs a target of the same kind: a directory for a directory, a file for
    // anything else.
    if (entry.type == S_IFDIR) {
      MakeDirectory(target);
    } else {
      WriteFile(target, "");
    }
    // MS_REC brings along the mounts that lie below the entry.
    Mount(source.c_str(), target, nullptr, MS_BIND | MS_REC, nullptr);
  }
}

std::string Hex4(std::uint16_t number) {
  char text[16];
  std::snprintf(text, sizeof text, "%04X", static_cast<unsigned>(number));
  return text;
}

// A vendor-defined input report of four bytes, as the board describes itself.
std::string ReportDescriptor(const SimulatedBoard& board) {
  std::vector<std::uint8_t> bytes = {0x06, 0x00, 0xFF,  // Usage Page (vendor defined)
                                     0x09, 0x01,        // Usage
                                     0xA1, 0x01};       // Collection (Application)
  // The ID has to precede the input item it applies to. A report of 01 0A 80 FF 00 declares ID 1
  // followed by the four data bytes. An empty report gets 1, since HID reserves ID 0.
  if (board.numberedReports) {
    bytes.push_back(0x85);  // Report ID
    bytes.push_back(board.report.empty() ? 1 : board.report[0]);
  }
  const std::vector<std::uint8_t> input = {0x09, 0x01,        // Usage
                                           0x15, 0x00,        // Logical Minimum (0)
                                           0x26, 0xFF, 0x00,  // Logical Maximum (255)
                                           0x75, 0x08,        // Report Size (8)
                                           0x95, 0x04,        // Report Count (4)
                                           0x81, 0x02,        // Input (Data, Variable)
                                           0xC0};             // End Collection
  bytes.insert(bytes.end(), input.begin(), input.end());
  // Built from iterators, so the zero bytes in the descriptor do not end the string.
  return std::string(bytes.begin(), bytes.end());
}

// Lays one board in the shadowed directories: its class entry, the HID attributes below it and its
// node in /dev. The node is an ordinary file, as a user namespace may not create device nodes. Two
// boards with the same index fail at the first mkdir of the second.
void LayBoard(const SimulatedBoard& board) {
  const std::string name = kHidrawName + std::to_string(board.index);
  const std::string classEntry = std::string(kHidrawClassDirectory) + "/" + name;
  MakeDirectory(classEntry);
  std::string classUevent =
      "MAJOR=" + std::to_string(kHidrawMajor) + "\nMINOR=" + std::to_string(board.index) + "\n";
  if (board.fault != BoardFault::kNoDeviceName) {
    classUevent += "DEVNAME=" + name + "\n";
  }
  WriteFile(classEntry + "/uevent", classUevent);

  MakeDirectory(classEntry + "/device");
  std::string deviceUevent = "DRIVER=hid-generic\n";
  // Bus 0003 is USB, and both ids are padded to eight digits: DEEE and 0302 give
  // "HID_ID=0003:0000DEEE:00000302".
  if (board.fault != BoardFault::kNoAttributes) {
    deviceUevent +=
        "HID_ID=0003:0000" + Hex4(board.vendorId) + ":0000" + Hex4(board.productId) + "\n";
  }
  deviceUevent += "HID_NAME=Simulated board " + std::to_string(board.index) + "\n";
  WriteFile(classEntry + "/device/uevent", deviceUevent);
  WriteFile(classEntry + "/device/report_descriptor", ReportDescriptor(board));

  const std::string node = std::string(kDevDirectory) + "/" + name;
  if (board.fault == BoardFault::kCannotOpen) {
    MakeDirectory(node);
  } else if (board.fault == BoardFault::kReadFails) {
    // An empty file opens normally, but its first read is already at the end.
    WriteFile(node, "", 0666);
  } else {
    // A read with a large enough buffer gets the whole report at once; the next read on that
    // descriptor gets end of file.
    WriteFile(node, std::string(board.report.begin(), board.report.end()), 0666);
  }
}

// Collects accesses through one inotify queue and maps each watch number back to its directory.
// The kernel holds the events, so nothing has to read them while the command runs; Drain turns
// them into text afterwards.
class AccessWatch {
 public:
  // Non-blocking, so that Drain ends on an empty queue instead of waiting for further events.
  AccessWatch() : inotify(inotify_init1(IN_CLOEXEC | IN_NONBLOCK)) {
    if (inotify.Get() < 0) {
      throw SystemError("inotify_init1");
    }
  }

  void Watch(const std::string& directory, bool hidrawEntriesOnly) {
    const int watch = inotify_add_watch(inotify.Get(), directory.c_str(), kWatchMask);
    if (watch < 0) {
      throw SystemError("inotify_add_watch " + directory);
    }
    directories[watch] = {directory, hidrawEntriesOnly};
  }

  // Lines "O path", "R path", "C path" for the events so far; "X" when some were lost.
  std::string Drain() {
    std::string lines;
    // Events are read in place through a cast, so the buffer needs their alignment.
    alignas(inotify_event) char buffer[16384];
    for (;;) {
      const ssize_t count = read(inotify.Get(), buffer, sizeof buffer);
      if (count < 0 && errno == EINTR) {
        continue;
      }
      if (count <= 0) {
        return lines;
      }
      for (ssize_t offset = 0; offset < count;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
        // Events vary in size: len counts the name with its padding zeros and is 0 when there is
        // no name.
        offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        lines += Line(*event);
      }
    }
  }

 private:
  struct Directory {
    std::string path;
    bool hidrawEntriesOnly;
  };

  std::string Line(const inotify_event& event) const {
    // An overflow event carries watch number -1, so it must be recognized before the lookup, which
    // would drop it silently.
    if (event.mask & IN_Q_OVERFLOW) {
      return "X\n";
    }
    const auto found = directories.find(event.wd);
    if (found == directories.end()) {
      return "";
    }
    const std::string name = event.len > 0 ? std::string(event.name) : std::string();
    // A watched subdirectory reports its own opens; its parent's copy would repeat them.
    if (!name.empty() && (event.mask & IN_ISDIR) && !found->second.hidrawEntriesOnly) {
      return "";
    }
    // In /dev, an access to "null" is dropped while "hidraw0" is kept. Events on /dev itself have
    // an empty name and are dropped as well.
    if (found->second.hidrawEntriesOnly && !IsHidrawName(name)) {
      return "";
    }
    const std::string path = name.empty() ? found->second.path : found->second.path + "/" + name;
    if (event.mask & IN_OPEN) {
      return "O " + path + "\n";
    }
    if (event.mask & IN_ACCESS) {
      return "R " + path + "\n";
    }
    if (event.mask & (IN_CLOSE_WRITE | IN_CLOSE_NOWRITE)) {
      return "C " + path + "\n";
    }
    return "";
  }

  FileDescriptor inotify;
  std::map<int, Directory> directories;
};

void LayTree(const std::vector<SimulatedBoard>& boards, const SandboxOptions& options,
             AccessWatch& watch) {
  ShadowDirectory(kSysClassDirectory);
  ShadowDirectory(kDevDirectory);
  // ShadowDirectory has already left out the hidraw entries, so stopping here leaves neither class
  // nor nodes. The boards are ignored and nothing is watched.
  if (!options.hidClassPresent) {
    return;
  }
  MakeDirectory(kHidrawClassDirectory);
  for (const SimulatedBoard& board : boards) {
    LayBoard(board);
  }
  // Watches start only once all boards are laid; otherwise the files written above would show up
  // as accesses of the command.
  watch.Watch(kHidrawClassDirectory, false);
  for (const SimulatedBoard& board : boards) {
    const std::string classEntry =
        std::string(kHidrawClassDirectory) + "/" + kHidrawName + std::to_string(board.index);
    watch.Watch(classEntry, false);
    watch.Watch(classEntry + "/device", false);
  }
  // With the filter on, directory events are kept too, so opening a node that is a directory is
  // still reported.
  watch.Watch(kDevDirectory, true);
}

[[noreturn]] void RunCommand(const std::vector<std::string>& command, int outputFd, int errorFd) {
  // Has the command killed when the supervisor dies. The setting is not inherited through fork, so
  // each child makes it for itself.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  // A negative descriptor means no capture, and the command keeps the inherited streams. Copies
  // made by dup2 lose the close-on-exec flag, so they survive execvp while the originals close.
  if (outputFd >= 0 && (dup2(outputFd, STDOUT_FILENO) < 0 || dup2(errorFd, STDERR_FILENO) < 0)) {
    _exit(kCannotRunStatus);
  }
  std::vector<char*> arguments;
  for (const std::string& argument : command) {
    arguments.push_back(const_cast<char*>(argument.c_str()));
  }
  arguments.push_back(nullptr);
  execvp(arguments[0], arguments.data());
  // execvp returns only on failure; errno is saved before later calls can change it.
  const int error = errno;
  const char* hint = error == ENOENT   ? "; is it installed, and on PATH?"
                     : error == EACCES ? "; is it a program this user may run?"
                                       : "";
  const std::string message =
      "hid-sim: cannot run " + command[0] + ": " + std::strerror(error) + hint + "\n";
  if (write(STDERR_FILENO, message.data(), message.size()) < 0) {
    _exit(kCannotRunStatus);
  }
  // _exit skips the exit handlers and stdio buffers copied from the parent process.
  _exit(kCannotRunStatus);
}

// Follows the shell's convention: exit code 3 gives 3, and death by SIGKILL (9) gives 137.
int WaitForExit(pid_t child) {
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) {
      throw SystemError("waitpid");
    }
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Runs in the forked child: builds the namespace, runs the command in a
// grandchild and reports on `reportFd` ("S status", access lines, or "E why").
[[noreturn]] void Supervise(const std::vector<SimulatedBoard>& boards,
                            const std::vector<std::string>& command, const SandboxOptions& options,
                            int reportFd, int outputFd, int errorFd) {
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  try {
    EnterPrivateMountNamespace();
    AccessWatch watch;
    // The tree must be complete before fork, so that the command starts in the finished namespace.
    LayTree(boards, options, watch);
    const pid_t child = fork();
    if (child < 0) {
      throw SystemError("fork");
    }
    if (child == 0) {
      RunCommand(command, outputFd, errorFd);
    }
    const int status = WaitForExit(child);
    // Drained only after the command has ended, so its own accesses are all queued. A run may
    // report "S 0", then "O /dev/hidraw0", "R /dev/hidraw0" and "C /dev/hidraw0", each on its own
    // line.
    WriteAll(reportFd, "S " + std::to_string(status) + "\n" + watch.Drain());
    _exit(0);
  } catch (const std::exception& error) {
    const std::string line = std::string("E ") + error.what() + "\n";
    if (write(reportFd, line.data(), line.size()) < 0) {
      _exit(kSetupFailedStatus);
    }
    _exit(kSetupFailedStatus);
  }
}

// Clears the close-on-exec flag that the memory files are created with; -1 stands for a stream
// that is not captured and is passed over.
void KeepAcrossExec(int fd) {
  if (fd >= 0) {
    fcntl(fd, F_SETFD, 0);
  }
}

// Sets the flag again in the supervisor, so the command does not inherit the request and report
// files.
void CloseOnExec(int fd) {
  if (fd >= 0) {
    fcntl(fd, F_SETFD, FD_CLOEXEC);
  }
}

// A new user namespace is refused to a process with more than one thread, and
// a forked child of a program built with ThreadSanitizer already has the
// sanitizer's thread. So the supervisor is this program started afresh, which
// takes this branch before main() and before any thread exists.
__attribute__((constructor)) void SuperviseWhenAsked() {
  const char* value = std::getenv(kSupervisorVariable);
  if (value == nullptr) {
    return;
  }
  int fds[4] = {-1, -1, -1, -1};
  // Without capture the value looks like "5 6 -1 -1", so negative output descriptors are accepted.
  // A negative report descriptor leaves nowhere to explain a failure, only the exit status.
  if (std::sscanf(value, "%d %d %d %d", &fds[0], &fds[1], &fds[2], &fds[3]) != 4 || fds[1] < 0) {
    _exit(kSetupFailedStatus);
  }
  // Removed so that the command does not inherit it; a command that is this same program would
  // otherwise become a supervisor too.
  unsetenv(kSupervisorVariable);
  for (const int fd : fds) {
    CloseOnExec(fd);
  }
  try {
    const Request request = DecodeRequest(ReadAllFrom(fds[0]));
    close(fds[0]);
    // Does not return, so main() is not reached in the supervisor.
    Supervise(request.boards, request.command, request.options, fds[1], fds[2], fds[3]);
  } catch (const std::exception& error) {
    const std::string line = std::string("E ") + error.what() + "\n";
    if (write(fds[1], line.data(), line.size()) < 0) {
      _exit(kSetupFailedStatus);
    }
    _exit(kSetupFailedStatus);
  }
}

// This program's own file: under valgrind /proc/self/exe is the tool, but
// reading the link gives the program.
std::string OwnProgram() {
  char path[4096];
  // readlink adds no terminating zero, so the string is built from the returned length.
  const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
  if (length <= 0) {
    throw SystemError("readlink /proc/self/exe");
  }
  return std::string(path, static_cast<std::size_t>(length));
}

// A memory file takes any amount of output without a reader, so the parent can simply wait for the
// supervisor; a full pipe would block the writer.
int CreateMemoryFile(const char* name) {
  const int fd = memfd_create(name, MFD_CLOEXEC);
  if (fd < 0) {
    throw SystemError("memfd_create");
  }
  return fd;
}

}  // namespace

// Encodes the request into a memory file, starts this program again with the descriptor numbers in
// its environment, waits, and then reads the report and the captured output. The four files are
// closed on every way out, exceptions included.
SandboxRun RunAmongBoards(const std::vector<SimulatedBoard>& boards,
                          const std::vector<std::string>& command, const SandboxOptions& options) {
  if (command.empty()) {
    throw std::invalid_argument("no command to run among the simulated boards");
  }
  const FileDescriptor request(CreateMemoryFile("hid-sandbox-request"));
  const FileDescriptor report(CreateMemoryFile("hid-sandbox-report"));
  const FileDescriptor output(options.captureOutput ? CreateMemoryFile("hid-sandbox-output") : -1);
  const FileDescriptor errors(options.captureOutput ? CreateMemoryFile("hid-sandbox-errors") : -1);
  WriteAll(request.Get(), EncodeRequest(boards, command, options));
  if (lseek(request.Get(), 0, SEEK_SET) < 0) {
    throw SystemError("lseek");
  }
  // Everything the child needs is made before fork: a forked child of a
  // threaded process may only make async-signal-safe calls before exec.
  const std::string program = OwnProgram();
  const std::string variable = std::string(kSupervisorVariable) + "=" +
                               std::to_string(request.Get()) + " " + std::to_string(report.Get()) +
                               " " + std::to_string(output.Get()) + " " +
                               std::to_string(errors.Get());
  std::vector<char*> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    environment.push_back(*entry);
  }
  // The list holds pointers into `variable`, which must therefore stay alive and unchanged until
  // execve.
  environment.push_back(const_cast<char*>(variable.c_str()));
  environment.push_back(nullptr);
  char* const arguments[] = {const_cast<char*>("hid-sandbox-supervisor"), nullptr};
  // Without capture the command writes to the same streams, so text buffered here is sent out
  // first to keep the order.
  std::fflush(nullptr);
  const pid_t supervisor = fork();
  if (supervisor < 0) {
    throw SystemError("fork");
  }
  if (supervisor == 0) {
    // Done in the child only: in the parent the flag stays set, so programs started by other
    // threads do not inherit these files.
    for (const int fd : {request.Get(), report.Get(), output.Get(), errors.Get()}) {
      KeepAcrossExec(fd);
    }
    execve(program.c_str(), arguments, environment.data());
    // A fixed text, because building a string here could allocate memory after fork. The size
    // leaves out the terminating zero.
    constexpr char kCannotStart[] = "E cannot start this program again as the supervisor\n";
    if (write(report.Get(), kCannotStart, sizeof kCannotStart - 1) < 0) {
      _exit(kCannotRunStatus);
    }
    _exit(kCannotRunStatus);
  }
  // The returned status is not used; the outcome is taken from the report.
  WaitForExit(supervisor);
  SandboxRun run;
  ParseReport(ReadAllFrom(report.Get()), run);
  if (options.captureOutput) {
    run.output = ReadAllFrom(output.Get());
    run.errors = ReadAllFrom(errors.Get());
  }
  return run;
}

std::string Describe(const FileAccess& access) {
  switch (access.kind) {
    case FileAccess::Kind::kOpened:
      return "opened " + access.path;
    case FileAccess::Kind::kRead:
      return "read " + access.path;
    case FileAccess::Kind::kClosed:
      return "closed " + access.path;
  }
  // Reached only for a value outside the enumeration, which gives the bare path.
  return access.path;
}

}  // namespace SensorBoardSim
