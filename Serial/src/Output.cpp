#include "Output.h"

#include <cstring>
#include <iostream>

namespace RovikSerialWrapper {

// Through the standard output stream, so a caller that redirects std::cout
// gets the lines; synchronised with stdio, one write is one fwrite.
void PrintToStandardOutput(const char* line, void*) {
  std::cout.write(line, static_cast<std::streamsize>(std::strlen(line)));
  std::cout.flush();
}

void Printer::Line(const std::string& text) const { print((text + "\n").c_str(), context); }

}  // namespace RovikSerialWrapper
