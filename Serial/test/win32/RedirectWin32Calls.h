// Forced into the serial port's source by ComPortCallsTest only: the port's
// Win32 calls go to the recording fake. The port's own code is unchanged.
#pragma once

#include "FakeWin32Calls.h"

#define CreateFileA FakeCreateFileA
#define GetCommState FakeGetCommState
#define SetCommState FakeSetCommState
#define SetCommTimeouts FakeSetCommTimeouts
#define ReadFile FakeReadFile
#define WriteFile FakeWriteFile
#define CloseHandle FakeCloseHandle
#define PurgeComm FakePurgeComm
#define ClearCommError FakeClearCommError
