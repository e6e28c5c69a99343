#pragma once

#include <string>

#include "SerialPort.h"

namespace RovikSerialWrapper {

// Writes `line` to std::cout with one call and flushes it, so lines of several
// threads never tear and a pipe sees each at once.
void PrintToStandardOutput(const char* line, void* context);

// Where one component's lines go.
struct Printer {
  MessageSink print = PrintToStandardOutput;
  void* context = nullptr;

  // Prints `text` followed by a line end, as one line.
  void Line(const std::string& text) const;
};

}  // namespace RovikSerialWrapper
