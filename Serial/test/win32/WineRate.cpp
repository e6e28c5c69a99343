#include <windows.h>

// This file is given the seam too; here the name is the real call.
#undef GetCommState

BOOL WINAPI WineGetCommState(HANDLE device, LPDCB dcb) {
  const BOOL ok = GetCommState(device, dcb);
  if (ok && dcb->BaudRate == 38400) dcb->BaudRate = 250000;
  return ok;
}
