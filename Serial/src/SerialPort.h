#pragma once

namespace RovikSerialWrapper {

// The byte transport to the controller. Read and Write move whole buffers:
// they return true only once every byte has been transferred.
class SerialPort {
 public:
  virtual ~SerialPort() = default;
  virtual bool Open(const char* name) = 0;
  virtual bool Close() = 0;
  virtual bool Read(void* buffer, unsigned count) = 0;
  virtual bool Write(const void* buffer, unsigned count) = 0;
};

}  // namespace RovikSerialWrapper
