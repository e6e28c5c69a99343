// Forced into the driver built for the tests that run under Wine: Wine 8 sets
// a rate outside the classic table on a pseudo-terminal through a custom
// divisor the terminal cannot take, and then reports 38400, although the bytes
// flow at any rate. These tests reach the simulator only that way, so their
// copy of the driver hears the rate the line was set to. The shipped DLL reads
// the rate back as it is; ComPortCallsTest tests that check.
#pragma once

#include <windows.h>

BOOL WINAPI WineGetCommState(HANDLE device, LPDCB dcb);

#define GetCommState WineGetCommState
