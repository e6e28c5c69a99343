#pragma once

#include <chrono>
#include <string>

#include "RovikDrive/RCMotion.h"

namespace RovikSerialWrapper {

// The byte transport to the controller. Read and Write move whole buffers:
// they return true only once every byte has been transferred.
class SerialPort {
 public:
  using Clock = std::chrono::steady_clock;

  virtual ~SerialPort() = default;
  virtual bool Open(const char* name) = 0;
  virtual bool Close() = 0;
  virtual bool Read(void* buffer, unsigned count) = 0;
  virtual bool Write(const void* buffer, unsigned count) = 0;

  // Read that gives up once `deadline` has passed; TimedOut() then says so.
  virtual bool ReadBy(void* buffer, unsigned count, Clock::time_point deadline) = 0;
  // Whether the last failed read ran out of time rather than the line failing.
  virtual bool TimedOut() const = 0;
  // How many bytes the last read put into its buffer, whether or not it failed.
  virtual unsigned Received() const = 0;
  // Reads what has arrived, up to `count` bytes, without waiting; 0 when nothing has.
  virtual unsigned ReadAvailable(void* buffer, unsigned count) = 0;
  // The system's reason why the last Open failed; empty after a good one.
  virtual const std::string& FailureReason() const = 0;
  // Where the port's messages go; standard output until set.
  virtual void SetPrinter(MessageSink printer, void* context) = 0;
};

}  // namespace RovikSerialWrapper
