// The pure parts of the port listing: the order the ports are shown in and the
// USB identity in a Windows hardware identity, apart from the system calls
// that gather them (linux/PortList.cpp, win32/PortList.cpp).
#pragma once

#include <string>

namespace RovikSerialWrapper {

// Digits compare as numbers, so ttyS2 comes before ttyS10 and ttyS02 ties with ttyS2.
bool NaturalLess(const std::string& a, const std::string& b);

// COM2 before COM10; names that are not COM<n> (COM0 among them) after them, in byte order.
bool ComPortLess(const std::string& a, const std::string& b);

// "0403:6001" from a USB hardware identity such as USB\VID_0403&PID_6001&REV_0600
// (FTDIBUS\COMPORT&VID_0403&PID_6001 under FTDI's own driver), in any case;
// empty when it has no four-digit vendor and product.
std::string UsbIdentity(const std::string& hardwareId);

}  // namespace RovikSerialWrapper
