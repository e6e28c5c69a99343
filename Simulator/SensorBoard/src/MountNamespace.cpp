// The namespace's side of the sandbox: a private mount namespace (a user
// namespace too when not root) whose /sys/class and /dev are tmpfs copies
// without the host's hidraw entries, and the simulated boards laid in them.
// A board's files are made without being opened, so that the watch reports
// only the command's accesses, also for a board added while it runs.
#include "MountNamespace.h"

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "ReportStream.h"
#include "SystemFiles.h"

namespace SensorBoardSim {

namespace {

constexpr char kSysClassDirectory[] = "/sys/class";
constexpr char kHidrawClassDirectory[] = "/sys/class/hidraw";
constexpr char kDevDirectory[] = "/dev";
constexpr char kHidrawName[] = "hidraw";
constexpr int kHidrawMajor = 241;  // any free character-device major serves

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
    const int listingFd = fcntl(original.Get(), F_DUPFD_CLOEXEC, 0);
    const std::unique_ptr<DIR, int (*)(DIR*)> listing(
        listingFd >= 0 ? fdopendir(listingFd) : nullptr, closedir);
    if (!listing) {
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
    if (entry.type == S_IFDIR) {
      MakeDirectory(target);
    } else {
      WriteFile(target, "");
    }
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
  return std::string(bytes.begin(), bytes.end());
}

std::string EntryName(unsigned index) { return kHidrawName + std::to_string(index); }

}  // namespace

void EnterPrivateMountNamespace() {
  const uid_t uid = geteuid();
  const gid_t gid = getegid();
  if (uid != 0 || unshare(CLONE_NEWNS) != 0) {
    if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) {
      throw SystemError("unshare");
    }
    // Keep our own ids: the command then runs as the same user, without privileges.
    WriteFile("/proc/self/setgroups", "deny");
    WriteFile("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1");
    WriteFile("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1");
  }
  Mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr);
}

BoardTree::BoardTree(const std::vector<SimulatedBoard>& boards, const SandboxOptions& options,
                     AccessWatch& accessWatch)
    : watch(accessWatch) {
  ShadowDirectory(kSysClassDirectory);
  ShadowDirectory(kDevDirectory);
  if (!options.hidClassPresent) {
    return;
  }
  MakeDirectory(kHidrawClassDirectory);
  for (const SimulatedBoard& board : boards) {
    Lay(board);
  }
  watch.Watch(kHidrawClassDirectory, false);
  for (const SimulatedBoard& board : boards) {
    WatchClassEntry(board.index);
  }
  watch.Watch(kDevDirectory, true);
}

BoardTree::~BoardTree() = default;

void BoardTree::SendReports(std::string& accesses) {
  for (auto& [index, laid] : present) {
    if (laid.stream && laid.board.fault != BoardFault::kSilent) {
      laid.stream->Send(watch, accesses);
    }
  }
}

std::string BoardTree::Remove(unsigned index) {
  const auto found = present.find(index);
  if (found == present.end()) {
    return "no board " + std::to_string(index) + " is present";
  }
  const std::string name = EntryName(index);
  const std::string classEntry = std::string(kHidrawClassDirectory) + "/" + name;
  const std::string node = std::string(kDevDirectory) + "/" + name;
  removed[index] = found->second.board;
  // The stream hangs up its readers and takes its node away.
  found->second.stream.reset();
  present.erase(found);
  if (rmdir(node.c_str()) != 0) {
    unlink(node.c_str());
  }
  for (const char* file : {"/device/uevent", "/device/report_descriptor", "/uevent"}) {
    unlink((classEntry + file).c_str());
  }
  rmdir((classEntry + "/device").c_str());
  if (rmdir(classEntry.c_str()) != 0) {
    return SystemError("remove " + classEntry).what();
  }
  return "";
}

std::string BoardTree::Add(unsigned index) {
  if (present.count(index) != 0) {
    return "board " + std::to_string(index) + " is present already";
  }
  const auto found = removed.find(index);
  if (found == removed.end()) {
    return "no board " + std::to_string(index) + " was removed";
  }
  try {
    Lay(found->second);
    WatchClassEntry(index);
  } catch (const std::exception& error) {
    return error.what();
  }
  removed.erase(found);
  return "";
}

void BoardTree::Lay(const SimulatedBoard& board) {
  const std::string name = EntryName(board.index);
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
  if (board.fault != BoardFault::kNoAttributes) {
    deviceUevent +=
        "HID_ID=0003:0000" + Hex4(board.vendorId) + ":0000" + Hex4(board.productId) + "\n";
  }
  deviceUevent += "HID_NAME=Simulated board " + std::to_string(board.index) + "\n";
  WriteFile(classEntry + "/device/uevent", deviceUevent);
  WriteFile(classEntry + "/device/report_descriptor", ReportDescriptor(board));

  // The node is made without opening it: once the /dev watch runs, an open would be reported.
  Laid& laid = present[board.index];
  laid.board = board;
  const std::string node = std::string(kDevDirectory) + "/" + name;
  if (board.fault == BoardFault::kCannotOpen) {
    MakeDirectory(node);
  } else if (board.fault == BoardFault::kReadFails ||
             (board.report.empty() && board.fault != BoardFault::kSilent)) {
    if (mknod(node.c_str(), S_IFREG | 0666, 0) != 0) {
      throw SystemError("create " + node);
    }
  } else {
    laid.stream = std::make_unique<ReportStream>(node, board.report, watch);
  }
}

void BoardTree::WatchClassEntry(unsigned index) {
  const std::string classEntry = std::string(kHidrawClassDirectory) + "/" + EntryName(index);
  watch.Watch(classEntry, false);
  watch.Watch(classEntry + "/device", false);
}

}  // namespace SensorBoardSim
