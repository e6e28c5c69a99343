// Linked into the driver built for the tests that run under Wine: Wine 8 sets
// a rate outside the classic table on a pseudo-terminal through a custom
// divisor the terminal cannot take, and then reports 38400, although the bytes
// flow at any rate. These tests reach the simulator only that way, so the
// ports of this copy of the driver hear the rate the line was set to. The
// shipped DLL reads the rate back as it is; ComPortCallsTest tests that check.
#include <windows.h>

#include "win32/ComPortCalls.h"

namespace {

using RovikSerialWrapper::ComPortCalls;

BOOL WINAPI WineGetCommState(HANDLE device, LPDCB dcb) {
  const BOOL ok = RovikSerialWrapper::SystemComPortCalls().GetCommState(device, dcb);
  if (ok && dcb->BaudRate == 38400) dcb->BaudRate = 250000;
  return ok;
}

// Made when the program or the DLL is loaded, before any port.
struct WineCalls {
  WineCalls() : calls(RovikSerialWrapper::SystemComPortCalls()) {
    calls.GetCommState = WineGetCommState;
    RovikSerialWrapper::SetDefaultComPortCalls(&calls);
  }
  ComPortCalls calls;
} wineCalls;

}  // namespace
