// Collects the lines the driver hands its message sink.
#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

namespace {

// Collects what the driver prints, line by line, from any thread.
class Lines {
 public:
  static void Sink(const char* line, void* self) {
    auto* lines = static_cast<Lines*>(self);
    std::lock_guard<std::mutex> hold(lines->lock);
    lines->all.emplace_back(line);
  }
  std::vector<std::string> All() {
    std::lock_guard<std::mutex> hold(lock);
    return all;
  }
  std::size_t Count(const std::string& line) {
    std::lock_guard<std::mutex> hold(lock);
    std::size_t n = 0;
    for (const auto& l : all) n += l == line ? 1 : 0;
    return n;
  }
  std::string Joined() {
    std::string text;
    for (const auto& l : All()) text += l;
    return text;
  }

 private:
  std::mutex lock;
  std::vector<std::string> all;
};

}  // namespace
