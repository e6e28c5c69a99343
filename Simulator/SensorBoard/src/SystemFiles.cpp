/*
 * Failing system calls become exceptions here: the wrappers throw what SystemError builds from
 * errno, and the supervisor passes that text on in its report. Reads and writes carry on across
 * interrupted and partial calls until the whole is done. WriteFile holds its descriptor in a
 * FileDescriptor, so a write that throws still closes it.
 */
#include "SystemFiles.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace SensorBoardSim {

void FileDescriptor::Reset(int descriptor) {
  if (fd >= 0) {
    close(fd);
  }
  fd = descriptor;
}

std::runtime_error SystemError(const std::string& what) {
  return std::runtime_error(what + ": " + std::strerror(errno));
}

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
    // One call may take just part of the data; the next starts where it stopped, so 10 bytes may
    // go as 6 and then 4.
    written += static_cast<std::size_t>(count);
  }
}

void WriteFile(const std::string& path, const std::string& contents, mode_t mode) {
  const FileDescriptor file(open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode));
  if (file.Get() < 0) {
    throw SystemError("create " + path);
  }
  WriteAll(file.Get(), contents);
}

std::string ReadAllFrom(int fd) {
  std::string data;
  // Whoever filled the file may have left the offset at its end. The descriptor must be able to
  // seek; a pipe throws here.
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

}  // namespace SensorBoardSim
