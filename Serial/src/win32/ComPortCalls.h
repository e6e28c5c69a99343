// The Win32 calls the Windows serial port makes, as one table: the port calls
// the device through it only, so a test can stand between the two.
#pragma once

#include <windows.h>

namespace RovikSerialWrapper {

struct ComPortCalls {
  HANDLE(WINAPI* CreateFileA)
  (LPCSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security, DWORD disposition,
   DWORD flags, HANDLE templateFile);
  BOOL(WINAPI* GetCommState)(HANDLE device, LPDCB dcb);
  BOOL(WINAPI* SetCommState)(HANDLE device, LPDCB dcb);
  BOOL(WINAPI* SetCommTimeouts)(HANDLE device, LPCOMMTIMEOUTS timeouts);
  BOOL(WINAPI* ReadFile)
  (HANDLE device, LPVOID buffer, DWORD count, LPDWORD got, LPOVERLAPPED overlapped);
  BOOL(WINAPI* WriteFile)
  (HANDLE device, LPCVOID buffer, DWORD count, LPDWORD put, LPOVERLAPPED overlapped);
  BOOL(WINAPI* CloseHandle)(HANDLE device);
  BOOL(WINAPI* PurgeComm)(HANDLE device, DWORD flags);
  BOOL(WINAPI* ClearCommError)(HANDLE device, LPDWORD errors, LPCOMSTAT status);
};

// The system's own calls.
const ComPortCalls& SystemComPortCalls();

// Makes the ports made from now on without a table of their own use `calls`
// (which outlive them); nullptr gives back the system's own.
void SetDefaultComPortCalls(const ComPortCalls* calls);

}  // namespace RovikSerialWrapper
