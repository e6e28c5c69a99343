// Serial device access on Windows, step by step through the Win32 calls.
#include "ComPort.h"

#include <windows.h>

#include <iostream>
#include <string>

#include "PortName.h"

namespace RovikSerialWrapper {

namespace {

constexpr DWORD kBaudRate = 250000;  // bits per second of the controller's line

void Report(const char* message) { std::cout << message << std::endl; }

HANDLE AsHandle(ComPort::Handle handle) { return reinterpret_cast<HANDLE>(handle); }

// COM10 and above only open through the device namespace; every COM number can
// use it, so all COM names take it.
std::string DevicePath(const char* name) {
  if (!ComNumber(name)) return name;
  return std::string("\\\\.\\") + name;
}

}  // namespace

bool ComPort::Open(const char* name) {
  if (!CheckPortName(name)) return false;

  const std::string path = DevicePath(name);
  HANDLE device = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              0, nullptr);
  if (device == INVALID_HANDLE_VALUE) {
    Report("Error opening COM Port!");
    return false;
  }

  DCB dcb{};
  dcb.DCBlength = sizeof(DCB);
  if (!GetCommState(device, &dcb)) {
    CloseHandle(device);
    Report("Error getting serial port state!");
    return false;
  }
  // Only these fields change; the control lines, XON/XOFF handling and the
  // special characters stay as the device reported them.
  dcb.BaudRate = kBaudRate;
  dcb.fBinary = 1;
  dcb.fParity = 0;
  dcb.fOutxCtsFlow = 0;
  dcb.fOutxDsrFlow = 0;
  dcb.fDsrSensitivity = 0;
  dcb.fErrorChar = 0;
  dcb.fNull = 0;
  dcb.ByteSize = 8;
  dcb.Parity = NOPARITY;
  dcb.StopBits = ONESTOPBIT;
  if (!SetCommState(device, &dcb)) {
    CloseHandle(device);
    Report("Error setting COM state!");
    return false;
  }

  // All zero: a read waits until every requested byte has arrived.
  COMMTIMEOUTS timeouts{};
  timeouts.ReadIntervalTimeout = 0;
  timeouts.ReadTotalTimeoutMultiplier = 0;
  timeouts.ReadTotalTimeoutConstant = 0;
  timeouts.WriteTotalTimeoutMultiplier = 0;
  timeouts.WriteTotalTimeoutConstant = 0;
  SetCommTimeouts(device, &timeouts);

  // A second Open on an open port moves to the new device instead of leaking the old one.
  if (isOpen) Close();
  handle = reinterpret_cast<Handle>(device);
  isOpen = true;
  return true;
}

bool ComPort::Close() {
  if (!isOpen) return false;
  isOpen = false;
  HANDLE device = AsHandle(handle);
  handle = kInvalidHandle;
  return CloseHandle(device) != 0;
}

bool ComPort::Write(const void* buffer, unsigned count) {
  if (count == 0) return true;
  if (handle == kInvalidHandle) return false;
  const auto* bytes = static_cast<const unsigned char*>(buffer);
  unsigned total = 0;
  while (total < count) {
    DWORD written = 0;
    if (!WriteFile(AsHandle(handle), bytes + total, count - total, &written, nullptr)) return false;
    // Nothing moved and no error: going round again would never end.
    if (written == 0) return false;
    total += written;
  }
  return true;
}

bool ComPort::Read(void* buffer, unsigned count) {
  if (count == 0) return true;
  if (handle == kInvalidHandle) return false;
  auto* bytes = static_cast<unsigned char*>(buffer);
  unsigned total = 0;
  while (total < count) {
    DWORD got = 0;
    if (!ReadFile(AsHandle(handle), bytes + total, count - total, &got, nullptr)) return false;
    if (got == 0) return false;
    total += got;
  }
  return true;
}

}  // namespace RovikSerialWrapper
