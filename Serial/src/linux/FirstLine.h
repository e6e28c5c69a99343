// The first line of a small file the kernel writes (a sysfs attribute, a
// process's comm), for the Linux files that read them.
#pragma once

#include <cctype>
#include <filesystem>
#include <fstream>
#include <string>

namespace RovikSerialWrapper {

// Without the newline and any white space before it; empty when it cannot be read.
inline std::string ReadFirstLine(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);
  while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) line.pop_back();
  return line;
}

}  // namespace RovikSerialWrapper
