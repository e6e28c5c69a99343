/*
 * Answers nine Win32 serial calls from a script while logging what the port asked. Each call locks
 * the one mutex, adds to the record and takes its answer from the script; only a short read goes
 * on to sleep, with the mutex released. A test installs its script with Reset, lets the port run,
 * then looks at a copy of the record. The static object at the end puts these functions into the
 * default call table.
 */
#include "FakeWin32Calls.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "win32/ComPortCalls.h"

namespace FakeWin32 {
namespace {

// The odometer's thread reads while the test thread looks on.
std::mutex mutex;
std::condition_variable readCalled;
Script script;
Record record;
// Not set back by Reset, so a handle from an earlier script never equals a later one: 0x100,
// 0x104, 0x108 and so on.
std::uintptr_t nextHandle = 0x100;
const void* firstRead = nullptr;
const void* firstWrite = nullptr;

// The first call stores its buffer in `first` and gives 0; a later call 3 bytes further on gives
// 3. The caller holds the mutex, as `first` is shared state.
std::uintptr_t Offset(const void* buffer, const void*& first) {
  if (first == nullptr) first = buffer;
  return reinterpret_cast<std::uintptr_t>(buffer) - reinterpret_cast<std::uintptr_t>(first);
}

}  // namespace

void Reset(Script newScript) {
  std::lock_guard<std::mutex> lock(mutex);
  script = std::move(newScript);
  record = Record{};
  firstRead = nullptr;
  firstWrite = nullptr;
}

// Returns a copy, so a test can look through it while another thread goes on recording.
Record Recorded() {
  std::lock_guard<std::mutex> lock(mutex);
  return record;
}

// The count is tested before the first wait, so reads made earlier since Reset() count too. False
// means the time ran out first.
bool WaitForReads(std::size_t count, std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex);
  return readCalled.wait_for(lock, timeout, [&] { return record.reads.size() >= count; });
}

}  // namespace FakeWin32

using namespace FakeWin32;

HANDLE WINAPI FakeCreateFileA(LPCSTR name, DWORD access, DWORD share,
                              LPSECURITY_ATTRIBUTES security, DWORD disposition, DWORD flags,
                              HANDLE templateFile) {
  std::lock_guard<std::mutex> lock(mutex);
  record.calls.push_back("CreateFileA");
  record.opened.push_back(
      {name, access, share, security != nullptr, disposition, flags, templateFile != nullptr});
  // A failed open is in `opened` but adds nothing to `handles`, so the two lists can differ in
  // length.
  if (script.createFails) {
    SetLastError(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
  }
  const HANDLE device = reinterpret_cast<HANDLE>(nextHandle);
  nextHandle += 4;
  record.handles.push_back(device);
  return device;
}

BOOL WINAPI FakeGetCommState(HANDLE, LPDCB dcb) {
  std::lock_guard<std::mutex> lock(mutex);
  record.calls.push_back("GetCommState");
  // Taken before the structure is overwritten below, which would lose the caller's value.
  record.stateLength = dcb->DCBlength;
  if (script.getStateFails) return FALSE;
  // A device reports what was set, at the rate it could do.
  if (record.setStates.empty()) {
    *dcb = script.device;
  } else {
    *dcb = record.setStates.back();
    if (script.rateAfterSet != 0) dcb->BaudRate = script.rateAfterSet;
  }
  dcb->DCBlength = sizeof(DCB);
  return TRUE;
}

BOOL WINAPI FakeSetCommState(HANDLE, LPDCB dcb) {
  std::lock_guard<std::mutex> lock(mutex);
  record.calls.push_back("SetCommState");
  // Logged before the answer is chosen, so a state that the script refuses is listed too.
  record.setStates.push_back(*dcb);
  return script.setStateFails ? FALSE : TRUE;
}

BOOL WINAPI FakeSetCommTimeouts(HANDLE, LPCOMMTIMEOUTS timeouts) {
  std::lock_guard<std::mutex> lock(mutex);
  record.calls.push_back("SetCommTimeouts");
  record.timeouts.push_back(*timeouts);
  return script.setTimeoutsFails ? FALSE : TRUE;
}

BOOL WINAPI FakeReadFile(HANDLE device, LPVOID buffer, DWORD count, LPDWORD got,
                         LPOVERLAPPED overlapped) {
  DWORD waitMs = 0;
  BOOL result = FALSE;
  {
    std::lock_guard<std::mutex> lock(mutex);
    record.calls.push_back("ReadFile");
    record.reads.push_back({device, Offset(buffer, firstRead), count, overlapped != nullptr});
    // The waiter needs the mutex to go on, so it sees this read only after the block below has
    // filled the buffer.
    readCalled.notify_all();
    *got = 0;
    if (script.reads.empty()) return FALSE;
    const Transfer step = script.reads.front();
    script.reads.pop_front();
    // What does not fit is dropped with its step: with 4 scripted bytes and a count of 1, one byte
    // is delivered and the other 3 never come.
    const DWORD n = std::min<DWORD>(count, static_cast<DWORD>(step.bytes.size()));
    std::memcpy(buffer, step.bytes.data(), n);
    *got = n;
    result = step.ok ? TRUE : FALSE;
    // As Windows does, a read that comes back short has waited out its total time-out.
    if (step.ok && n < count && !record.timeouts.empty())
      waitMs = record.timeouts.back().ReadTotalTimeoutConstant;
  }
  // Sleeps after the lock is released, or Recorded() and the other calls would stall as well. With
  // a constant of 50, a good read of 3 bytes out of 8 takes about 50 ms.
  if (waitMs != 0) std::this_thread::sleep_for(std::chrono::milliseconds(waitMs));
  return result;
}

BOOL WINAPI FakeWriteFile(HANDLE device, LPCVOID buffer, DWORD count, LPDWORD put,
                          LPOVERLAPPED overlapped) {
  std::lock_guard<std::mutex> lock(mutex);
  record.calls.push_back("WriteFile");
  record.writes.push_back({device, Offset(buffer, firstWrite), count, overlapped != nullptr});
  // The answer when no step is left: success, with all `count` bytes accepted.
  Transfer step{true, {}, count};
  if (!script.writes.empty()) {
    step = script.writes.front();
    script.writes.pop_front();
  }
  // A step accepting 3 of 10 bytes puts 3 into `written`, while `writes` still shows the 10 asked
  // for. A step that leaves `accepted` at 0 takes nothing.
  const DWORD n = std::min(count, step.accepted);
  const auto* bytes = static_cast<const std::uint8_t*>(buffer);
  record.written.insert(record.written.end(), bytes, bytes + n);
  *put = n;
  return step.ok ? TRUE : FALSE;
}

BOOL WINAPI FakeCloseHandle(HANDLE device) {
  std::lock_guard<std::mutex> lock(mutex);
  record.calls.push_back("CloseHandle");
  record.closed.push_back(device);
  return script.closeFails ? FALSE : TRUE;
}

BOOL WINAPI FakePurgeComm(HANDLE, DWORD flags) {
  std::lock_guard<std::mutex> lock(mutex);
  record.calls.push_back("PurgeComm");
  record.purges.push_back(flags);
  return TRUE;
}

BOOL WINAPI FakeClearCommError(HANDLE, LPDWORD errors, LPCOMSTAT status) {
  std::lock_guard<std::mutex> lock(mutex);
  record.calls.push_back("ClearCommError");
  if (errors != nullptr) *errors = 0;
  if (status != nullptr) *status = COMSTAT{};
  return TRUE;
}

namespace {

// Every port of the test program that links this fake reaches it, the ports
// an RCMotion makes too: made when the program is loaded, before any port.
struct FakeCalls {
  FakeCalls() { RovikSerialWrapper::SetDefaultComPortCalls(&calls); }
  // Filled by position, so the order must follow the members of ComPortCalls. FakeGetCommState and
  // FakeSetCommState have the same type, and swapping them would still compile.
  RovikSerialWrapper::ComPortCalls calls = {
      FakeCreateFileA, FakeGetCommState, FakeSetCommState, FakeSetCommTimeouts, FakeReadFile,
      FakeWriteFile,   FakeCloseHandle,  FakePurgeComm,    FakeClearCommError,
  };
} fakeCalls;

}  // namespace
