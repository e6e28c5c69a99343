// The system calls the Linux serial port makes, as one table: the port calls
// the device through it only, so a test can stand between the two.
#pragma once

#include <poll.h>
#include <sys/types.h>

#include <cstddef>

namespace RovikSerialWrapper {

struct ComPortCalls {
  int (*open)(const char* path, int flags);
  int (*close)(int fd);
  int (*flock)(int fd, int operation);
  // The request's argument as a pointer; an integer one travels in it, as the kernel reads it.
  int (*ioctl)(int fd, unsigned long request, void* argument);
  int (*fcntl)(int fd, int command, int argument);
  ssize_t (*read)(int fd, void* buffer, std::size_t count);
  ssize_t (*write)(int fd, const void* buffer, std::size_t count);
  int (*poll)(struct pollfd* fds, nfds_t count, int timeoutMs);
};

// The system's own calls.
const ComPortCalls& SystemComPortCalls();

// Makes the ports made from now on without a table of their own use `calls`
// (which outlive them); nullptr gives back the system's own.
void SetDefaultComPortCalls(const ComPortCalls* calls);

}  // namespace RovikSerialWrapper
