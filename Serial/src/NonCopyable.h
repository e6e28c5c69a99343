#pragma once

namespace RovikSerialWrapper {

// Empty base of the lock types: a lock is tied to one place and never copied.
class NonCopyable {
 protected:
  NonCopyable() = default;
  ~NonCopyable() = default;

 public:
  NonCopyable(const NonCopyable&) = delete;
  NonCopyable& operator=(const NonCopyable&) = delete;
};

}  // namespace RovikSerialWrapper
