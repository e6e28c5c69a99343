// Collects the lines the driver hands its message sink.
#pragma once

#include <chrono>
#include <condition_variable>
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
    lines->added.notify_all();
  }
  // Waits until `line` came at least `count` times; false after `timeout`.
  bool WaitFor(const std::string& line, std::size_t count, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> hold(lock);
    return added.wait_for(hold, timeout, [&] { return CountHeld(line) >= count; });
  }
  std::vector<std::string> All() {
    std::lock_guard<std::mutex> hold(lock);
    return all;
  }
  std::size_t Count(const std::string& line) {
    std::lock_guard<std::mutex> hold(lock);
    return CountHeld(line);
  }
  std::string Joined() {
    std::string text;
    for (const auto& l : All()) text += l;
    return text;
  }

 private:
  std::size_t CountHeld(const std::string& line) const {
    std::size_t n = 0;
    for (const auto& l : all) n += l == line ? 1 : 0;
    return n;
  }

  std::mutex lock;
  std::condition_variable added;
  std::vector<std::string> all;
};

}  // namespace
