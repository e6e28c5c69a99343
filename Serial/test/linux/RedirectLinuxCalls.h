// Forced into the serial port's source by ComPortCallsTest only: the port's
// ioctl calls go to a fake that passes them to the real device but can answer
// for a UART that does not take the rate. The port's own code is unchanged.
#pragma once

#define ioctl FakeIoctl
