// Standard output redirected into a pipe and gathered on a thread of its own,
// so a test can wait for a line a background thread prints while it prints.
#pragma once

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

class StdoutPipe {
 public:
  StdoutPipe() {
    int ends[2];
    if (pipe(ends) != 0) throw std::runtime_error("pipe");
    std::fflush(stdout);
    saved = dup(STDOUT_FILENO);
    dup2(ends[1], STDOUT_FILENO);
    close(ends[1]);
    readEnd = ends[0];
    reader = std::thread([this] {
      char chunk[4096];
      for (;;) {
        const ssize_t n = read(readEnd, chunk, sizeof chunk);
        if (n <= 0) return;
        std::lock_guard<std::mutex> lock(mutex);
        text.append(chunk, static_cast<std::size_t>(n));
        grown.notify_all();
      }
    });
  }

  ~StdoutPipe() { Finish(); }
  StdoutPipe(const StdoutPipe&) = delete;
  StdoutPipe& operator=(const StdoutPipe&) = delete;

  // Waits until `line` was printed at least `count` times; false after `timeout`.
  bool WaitFor(const std::string& line, std::size_t count, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex);
    return grown.wait_for(lock, timeout, [&] { return Count(line) >= count; });
  }

  // Puts standard output back and returns everything printed meanwhile.
  std::string Finish() {
    if (saved >= 0) {
      std::fflush(stdout);
      dup2(saved, STDOUT_FILENO);
      close(saved);
      saved = -1;
      reader.join();
      close(readEnd);
    }
    std::lock_guard<std::mutex> lock(mutex);
    return text;
  }

 private:
  std::size_t Count(const std::string& line) const {
    std::size_t found = 0;
    for (std::size_t at = text.find(line); at != std::string::npos;
         at = text.find(line, at + line.size())) {
      ++found;
    }
    return found;
  }

  int saved = -1;
  int readEnd = -1;
  std::mutex mutex;
  std::condition_variable grown;
  std::string text;
  std::thread reader;
};
