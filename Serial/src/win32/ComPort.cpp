// Serial device access on Windows, step by step through the Win32 calls.
#include "ComPort.h"

#include <windows.h>

#include <string>

#include "ComPortCalls.h"
#include "PortName.h"

namespace RovikSerialWrapper {

namespace {

// Set while the program loads, if at all; nullptr: the system's own calls.
const ComPortCalls* defaultCalls = nullptr;

constexpr DWORD kBaudRate = 250000;  // bits per second of the controller's line

// The system's text for the calling thread's last error, without its line end.
std::string LastErrorText() {
  const DWORD error = GetLastError();
  char text[256] = {};
  const DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                 nullptr, error, 0, text, sizeof text, nullptr);
  std::string reason(text, n);
  while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r' ||
                             reason.back() == ' ' || reason.back() == '.'))
    reason.pop_back();
  return reason.empty() ? "error " + std::to_string(error) : reason;
}

// Total read time-outs; all zero waits until every requested byte has arrived.
bool SetReadTimeout(const ComPortCalls& calls, HANDLE device, DWORD totalMs) {
  COMMTIMEOUTS timeouts{};
  timeouts.ReadIntervalTimeout = 0;
  timeouts.ReadTotalTimeoutMultiplier = 0;
  timeouts.ReadTotalTimeoutConstant = totalMs;
  timeouts.WriteTotalTimeoutMultiplier = 0;
  timeouts.WriteTotalTimeoutConstant = 0;
  return calls.SetCommTimeouts(device, &timeouts) != 0;
}

HANDLE AsHandle(ComPort::Handle handle) { return reinterpret_cast<HANDLE>(handle); }

}  // namespace

// Made on first use: the addresses of the system's calls are known only once
// the program is loaded, and a table made while it loads may copy this one.
const ComPortCalls& SystemComPortCalls() {
  static const ComPortCalls calls = {
      ::CreateFileA, ::GetCommState, ::SetCommState, ::SetCommTimeouts, ::ReadFile,
      ::WriteFile,   ::CloseHandle,  ::PurgeComm,    ::ClearCommError,
  };
  return calls;
}
const ComPortCalls& DefaultComPortCalls() {
  return defaultCalls != nullptr ? *defaultCalls : SystemComPortCalls();
}
void SetDefaultComPortCalls(const ComPortCalls* calls) { defaultCalls = calls; }

// Windows keeps nothing of a device beyond its handle.
struct ComPort::Device {};

void ComPort::DeviceDeleter::operator()(Device* device) const { delete device; }

// COM10 and above only open through the device namespace; every COM number can
// use it, so all COM names take it.
std::string ComPort::DevicePath(const char* name) {
  if (!ComNumber(name)) return name;
  return std::string("\\\\.\\") + name;
}

ComPort::Attempt ComPort::OpenDevice(const std::string& path) {
  Attempt attempt;
  HANDLE device = INVALID_HANDLE_VALUE;
  // Gives up what was taken and says which step failed.
  const auto fail = [&](const char* message) {
    // The reason first: closing the handle would change the last error.
    attempt.refusal = Refusal{message, LastErrorText()};
    if (device != INVALID_HANDLE_VALUE) calls.CloseHandle(device);
    return std::move(attempt);
  };

  device = calls.CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                             0, nullptr);
  if (device == INVALID_HANDLE_VALUE) return fail("Error opening COM Port!");

  DCB dcb{};
  dcb.DCBlength = sizeof(DCB);
  if (!calls.GetCommState(device, &dcb)) return fail("Error getting serial port state!");
  // Only these fields change; the control lines and the special characters
  // stay as the device reported them. XON/XOFF goes off as on Linux: the
  // protocol sends 0x11 and 0x13 as data, which a device with it on swallows.
  dcb.BaudRate = kBaudRate;
  dcb.fBinary = 1;
  dcb.fParity = 0;
  dcb.fOutxCtsFlow = 0;
  dcb.fOutxDsrFlow = 0;
  dcb.fDsrSensitivity = 0;
  dcb.fErrorChar = 0;
  dcb.fNull = 0;
  dcb.fOutX = 0;
  dcb.fInX = 0;
  dcb.ByteSize = 8;
  dcb.Parity = NOPARITY;
  dcb.StopBits = ONESTOPBIT;
  if (!calls.SetCommState(device, &dcb)) return fail("Error setting COM state!");
  // The driver may accept a rate the device cannot run; only reading it back tells.
  DCB actual{};
  actual.DCBlength = sizeof(DCB);
  if (!calls.GetCommState(device, &actual)) return fail("Error setting COM state!");
  attempt.handle = reinterpret_cast<Handle>(device);
  attempt.outRate = actual.BaudRate;
  attempt.inRate = actual.BaudRate;
  return attempt;
}

std::optional<ComPort::Refusal> ComPort::FinishOpen(Handle device) {
  SetReadTimeout(calls, AsHandle(device), 0);
  // Replies that came late to an earlier program are not this one's.
  calls.PurgeComm(AsHandle(device), PURGE_RXCLEAR);
  return std::nullopt;
}

bool ComPort::ReleaseDevice(Handle device, const Device*) const {
  return calls.CloseHandle(AsHandle(device)) != 0;
}

bool ComPort::Write(const void* buffer, unsigned count) {
  if (count == 0) return true;
  const Handle line = handle.load(std::memory_order_relaxed);
  if (line == kInvalidHandle) return false;
  const auto* bytes = static_cast<const unsigned char*>(buffer);
  unsigned total = 0;
  while (total < count) {
    DWORD written = 0;
    if (!calls.WriteFile(AsHandle(line), bytes + total, count - total, &written, nullptr))
      return false;
    // Nothing moved and no error: going round again would never end.
    if (written == 0) return false;
    total += written;
  }
  return true;
}

// With a deadline, each ReadFile gets the time left as its total time-out and
// the device goes back to waiting without limit afterwards.
bool ComPort::ReadBy(void* buffer, unsigned count, Clock::time_point deadline) {
  timedOut = false;
  received = 0;
  if (count == 0) return true;
  const Handle line = handle.load(std::memory_order_relaxed);
  if (line == kInvalidHandle) return false;
  const bool limited = deadline != Clock::time_point::max();
  auto* bytes = static_cast<unsigned char*>(buffer);
  unsigned& total = received;
  bool ok = true;
  while (ok && total < count) {
    if (limited) {
      const auto left = static_cast<DWORD>(MillisecondsUntil(deadline));
      if (left == 0 || !SetReadTimeout(calls, AsHandle(line), left)) {
        timedOut = left == 0;
        ok = false;
        break;
      }
    }
    DWORD got = 0;
    ok = calls.ReadFile(AsHandle(line), bytes + total, count - total, &got, nullptr) != 0;
    total += got;
    // Nothing moved: the time ran out (limited) or the line gave up.
    if (ok && got == 0 && !limited) ok = false;
  }
  if (limited) SetReadTimeout(calls, AsHandle(line), 0);
  return ok;
}

// Only what the driver already holds is asked for, so the read returns at once.
unsigned ComPort::ReadAvailable(void* buffer, unsigned count) {
  const Handle line = handle.load(std::memory_order_relaxed);
  if (line == kInvalidHandle || count == 0) return 0;
  DWORD errors = 0;
  COMSTAT status{};
  if (!calls.ClearCommError(AsHandle(line), &errors, &status) || status.cbInQue == 0) return 0;
  const DWORD want = status.cbInQue < count ? status.cbInQue : count;
  DWORD got = 0;
  if (!calls.ReadFile(AsHandle(line), buffer, want, &got, nullptr)) return 0;
  return got;
}

}  // namespace RovikSerialWrapper
