// Reading what rovikctl printed, on Linux and under Wine alike.
#pragma once

#include <sstream>
#include <string>
#include <vector>

namespace RovikctlTest {

// A program's output line by line; a Windows console ends each with CR LF.
inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

// The line of the check's output about `subject` with `level`, or "" when there is none.
inline std::string FindingLine(const std::string& output, const std::string& level,
                               const std::string& subject) {
  for (const std::string& line : Lines(output)) {
    std::istringstream words(line);
    std::string first;
    std::string second;
    words >> first >> second;
    if (first == level && second == subject) return line;
  }
  return {};
}

inline bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

}  // namespace RovikctlTest
