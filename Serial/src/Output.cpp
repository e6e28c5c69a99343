#include "Output.h"

#include <cstdio>
#include <cstring>

namespace RovikSerialWrapper {

void PrintToStandardOutput(const char* line, void*) {
  std::fwrite(line, 1, std::strlen(line), stdout);
  std::fflush(stdout);
}

void Printer::Line(const std::string& text) const { print((text + "\n").c_str(), context); }

}  // namespace RovikSerialWrapper
