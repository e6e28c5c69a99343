/*
 * Sends text to standard output in one locked write and flush, turning failure into an exception
 * that carries the exit status, and formats text by measuring it first.
 */
#include "Output.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

namespace Rovikctl {

namespace {

std::mutex outputLock;

}  // namespace

void Print(const std::string& text) {
  const std::lock_guard<std::mutex> hold(outputLock);
  // Cleared so that an error left by an earlier call is not blamed on this write.
  errno = 0;
  const bool written = std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
  if (written && std::fflush(stdout) == 0) return;
  const int error = errno;
  // Whatever is left would only fail again at exit.
  std::clearerr(stdout);
  if (error == EPIPE) throw OutputClosed(kExitOutputGone, "standard output was closed");
  throw OutputClosed(1, std::string("cannot write to standard output: ") +
                            (error != 0 ? std::strerror(error) : "unknown error"));
}

std::string Format(const char* format, ...) {
  std::va_list arguments;
  va_start(arguments, format);
  std::va_list again;
  // Measuring uses up `arguments`, so filling needs its own copy: "%d" with 42 measures 2 and gets
  // 3 chars, one for the terminator.
  va_copy(again, arguments);
  const int length = std::vsnprintf(nullptr, 0, format, arguments);
  va_end(arguments);
  std::vector<char> text(length > 0 ? static_cast<std::size_t>(length) + 1 : 1, '\0');
  if (length > 0) std::vsnprintf(text.data(), text.size(), format, again);
  va_end(again);
  return std::string(text.data());
}

}  // namespace Rovikctl
