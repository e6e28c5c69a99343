// A recording fake of the Win32 calls that the serial port makes. Each call
// is logged with its arguments and answers as the test scripted it, so a test
// sees exactly what the port asks of Windows and can make any call fail.
// Linked into a test program, it is the table of every port the program makes.
#pragma once

#include <windows.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

HANDLE WINAPI FakeCreateFileA(LPCSTR name, DWORD access, DWORD share,
                              LPSECURITY_ATTRIBUTES security, DWORD disposition, DWORD flags,
                              HANDLE templateFile);
BOOL WINAPI FakeGetCommState(HANDLE device, LPDCB dcb);
BOOL WINAPI FakeSetCommState(HANDLE device, LPDCB dcb);
BOOL WINAPI FakeSetCommTimeouts(HANDLE device, LPCOMMTIMEOUTS timeouts);
BOOL WINAPI FakeReadFile(HANDLE device, LPVOID buffer, DWORD count, LPDWORD got,
                         LPOVERLAPPED overlapped);
BOOL WINAPI FakeWriteFile(HANDLE device, LPCVOID buffer, DWORD count, LPDWORD put,
                          LPOVERLAPPED overlapped);
BOOL WINAPI FakeCloseHandle(HANDLE device);
BOOL WINAPI FakePurgeComm(HANDLE device, DWORD flags);
// Reports nothing waiting: the scripted reads are all the line ever holds.
BOOL WINAPI FakeClearCommError(HANDLE device, LPDWORD errors, LPCOMSTAT status);

namespace FakeWin32 {

// One ReadFile or WriteFile answer: its result and how many bytes it moves
// (never more than asked; a read delivers the first `bytes`).
struct Transfer {
  bool ok = true;
  std::vector<std::uint8_t> bytes;  // a read's bytes
  DWORD accepted = 0;               // a write's count
};

struct Script {
  bool createFails = false;
  bool getStateFails = false;
  bool setStateFails = false;
  bool setTimeoutsFails = false;
  bool closeFails = false;
  DCB device{};  // what GetCommState reports before any SetCommState
  // What GetCommState reports as the rate once a state was set; 0: the rate that was set.
  DWORD rateAfterSet = 0;
  // Consumed one per call; once used up, reads fail and writes take everything.
  std::deque<Transfer> reads;
  std::deque<Transfer> writes;
};

struct Opened {
  std::string name;
  DWORD access;
  DWORD share;
  bool security;
  DWORD disposition;
  DWORD flags;
  bool templateFile;
};

struct Moved {
  HANDLE device;
  std::uintptr_t offset;  // from the buffer of the first such call since Reset()
  DWORD count;
  bool overlapped;
};

struct Record {
  std::vector<std::string> calls;  // in order: "CreateFileA", "GetCommState", ...
  std::vector<Opened> opened;
  std::vector<HANDLE> handles;  // as CreateFileA gave them out
  DWORD stateLength = 0;        // DCBlength as GetCommState received it
  std::vector<DCB> setStates;
  std::vector<COMMTIMEOUTS> timeouts;
  std::vector<DWORD> purges;  // PurgeComm's flags
  std::vector<Moved> reads;
  std::vector<Moved> writes;
  std::vector<std::uint8_t> written;
  std::vector<HANDLE> closed;
};

// Forgets all calls and installs a new script.
void Reset(Script script = {});
Record Recorded();
// Waits until ReadFile has been called `count` times in all.
bool WaitForReads(std::size_t count, std::chrono::milliseconds timeout);

}  // namespace FakeWin32
