// The daemon's event log: one line per event on standard error, each written
// whole, so that lines from the core's threads and the front ends never mix.
#pragma once

#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <utility>

namespace Rovikd {

class Log {
 public:
  explicit Log(std::FILE* to = stderr) : out(to) {}
  // Each whole line, ending in "\n", to `sink` instead, one call at a time.
  explicit Log(std::function<void(const std::string& line)> sink) : divert(std::move(sink)) {}

  // "rovikd: TEXT", or "rovikd[NS]: TEXT" for a robot with a namespace.
  void Line(const std::string& robot, const std::string& text);
  void Line(const std::string& text) { Line({}, text); }

 private:
  std::FILE* out = nullptr;
  std::function<void(const std::string&)> divert;
  std::mutex lock;
};

// printf into a std::string, for log lines.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace Rovikd
