#include "cli/Output.h"

#include <cerrno>
#include <condition_variable>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace Rovikctl {

namespace {

class Writer {
 public:
  explicit Writer(std::FILE* to) : stream(to) {}

  // Never destroyed: the driver's threads may still queue while the process ends.
  static Writer& Output() {
    static Writer* const writer = new Writer(stdout);
    return *writer;
  }
  static Writer& Errors() {
    static Writer* const writer = new Writer(stderr);
    return *writer;
  }

  // The number of the piece, to wait for; 0 when output has already failed.
  std::uint64_t Queue(std::string text) {
    std::lock_guard<std::mutex> hold(lock);
    if (failure != 0) return 0;
    if (!started) {
      // Started on first use, after the signals are blocked: it inherits the mask.
      std::thread([this] { Run(); }).detach();
      started = true;
    }
    pieces.push_back(std::move(text));
    changed.notify_all();
    return ++queued;
  }

  // Waits until piece `number` is written; the errno of the failed write, or 0.
  int WaitFor(std::uint64_t number) {
    std::unique_lock<std::mutex> hold(lock);
    changed.wait(hold, [&] { return written >= number || failure != 0; });
    return failure;
  }

  int Failure() {
    std::lock_guard<std::mutex> hold(lock);
    return failure;
  }

  std::uint64_t Last() {
    std::lock_guard<std::mutex> hold(lock);
    return queued;
  }

 private:
  void Run() {
    std::unique_lock<std::mutex> hold(lock);
    for (;;) {
      changed.wait(hold, [this] { return !pieces.empty(); });
      const std::string text = std::move(pieces.front());
      pieces.pop_front();
      hold.unlock();
      errno = 0;
      const bool ok = std::fwrite(text.data(), 1, text.size(), stream) == text.size() &&
                      std::fflush(stream) == 0;
      const int error = ok ? 0 : (errno != 0 ? errno : EIO);
      hold.lock();
      if (error != 0) {
        failure = error;
        pieces.clear();
        // Whatever is left in the buffer would only fail again at exit.
        std::clearerr(stream);
      }
      ++written;
      changed.notify_all();
    }
  }

  std::FILE* const stream;
  std::mutex lock;
  std::condition_variable changed;
  std::deque<std::string> pieces;
  std::uint64_t queued = 0;
  std::uint64_t written = 0;
  int failure = 0;  // errno of the first write that failed
  bool started = false;
};

[[noreturn]] void ThrowClosed(int error) {
  if (error == EPIPE) throw OutputClosed(kExitOutputGone, "standard output was closed");
  throw OutputClosed(1, std::string("cannot write to standard output: ") + std::strerror(error));
}

}  // namespace

void Print(const std::string& text) {
  // Standard error failing is no reason to stop: the command's output still counts.
  Writer& errors = Writer::Errors();
  errors.WaitFor(errors.Last());
  Writer& writer = Writer::Output();
  const std::uint64_t number = writer.Queue(text);
  const int error = number == 0 ? writer.Failure() : writer.WaitFor(number);
  if (error != 0) ThrowClosed(error);
}

void QueueDriverLine(const char* line) { Writer::Errors().Queue(line); }

void FlushOutput() {
  for (Writer* writer : {&Writer::Errors(), &Writer::Output()}) writer->WaitFor(writer->Last());
}

std::string Format(const char* format, ...) {
  std::va_list arguments;
  va_start(arguments, format);
  std::va_list again;
  va_copy(again, arguments);
  const int length = std::vsnprintf(nullptr, 0, format, arguments);
  va_end(arguments);
  std::vector<char> text(length > 0 ? static_cast<std::size_t>(length) + 1 : 1, '\0');
  if (length > 0) std::vsnprintf(text.data(), text.size(), format, again);
  va_end(again);
  return std::string(text.data());
}

}  // namespace Rovikctl
