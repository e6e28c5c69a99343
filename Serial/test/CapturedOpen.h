// Opening the platform's serial port with what it prints captured: the port
// reports a failed open on standard output, as the driver's callers see it.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "ComPort.h"

// What opening `port` on `name` printed; `*result`, if given, whether it opened.
inline std::string OpenAndCapture(RovikSerialWrapper::ComPort& port, const std::string& name,
                                  bool* result = nullptr) {
  testing::internal::CaptureStdout();
  const bool ok = port.Open(name.c_str());
  if (result != nullptr) *result = ok;
  return testing::internal::GetCapturedStdout();
}

// Opening `port` on `name` fails, prints `message` and leaves the port closed.
inline void ExpectOpenRefused(RovikSerialWrapper::ComPort& port, const std::string& name,
                              const std::string& message) {
  bool ok = true;
  EXPECT_EQ(OpenAndCapture(port, name, &ok), message) << name;
  EXPECT_FALSE(ok) << name;
  EXPECT_FALSE(port.IsOpen()) << name;
}
