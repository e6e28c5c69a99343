/*
 * Writes log lines whole under one lock, and formats text for them.
 */
#include "Log.h"

#include <cstdarg>
#include <vector>

namespace Rovikd {

void Log::Line(const std::string& robot, const std::string& text) {
  const std::string line =
      (robot.empty() ? std::string("rovikd: ") : "rovikd[" + robot + "]: ") + text + "\n";
  std::lock_guard<std::mutex> hold(lock);
  // The sink runs with the lock held, so it must not call Line on the same Log.
  if (divert) {
    divert(line);
    return;
  }
  std::fputs(line.c_str(), out);
  std::fflush(out);
}

std::string Format(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  va_list again;
  // The measuring pass uses up arguments, so the writing pass needs its own copy.
  va_copy(again, arguments);
  const int length = std::vsnprintf(nullptr, 0, format, arguments);
  va_end(arguments);
  std::string text;
  if (length > 0) {
    std::vector<char> buffer(static_cast<std::size_t>(length) + 1);
    std::vsnprintf(buffer.data(), buffer.size(), format, again);
    text.assign(buffer.data(), static_cast<std::size_t>(length));
  }
  va_end(again);
  return text;
}

}  // namespace Rovikd
