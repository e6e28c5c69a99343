// The few system-call wrappers the sandbox's parts share: an owned descriptor,
// errors that carry errno's text, whole writes and reads.
#pragma once

#include <sys/types.h>

#include <stdexcept>
#include <string>

namespace SensorBoardSim {

class FileDescriptor {
 public:
  explicit FileDescriptor(int descriptor = -1) : fd(descriptor) {}
  ~FileDescriptor() { Reset(); }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int Get() const { return fd; }
  void Reset(int descriptor = -1);

 private:
  int fd;
};

// `what` followed by errno's description.
std::runtime_error SystemError(const std::string& what);
void WriteAll(int fd, const std::string& data);
void WriteFile(const std::string& path, const std::string& contents, mode_t mode = 0644);
// Everything in the file from its start.
std::string ReadAllFrom(int fd);
void MakeDirectory(const std::string& path);
void Mount(const char* source, const std::string& target, const char* type, unsigned long flags,
           const char* data);

}  // namespace SensorBoardSim
