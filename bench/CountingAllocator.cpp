/*
 * Replaces the global operator new and delete with versions over malloc and free that tally each
 * new against the calling thread. Every form of new ends in Allocate or AllocateAligned, which
 * call Count before asking for memory, so failed requests count too. Count finds the thread's slot
 * in a shared table, which AllocationsBy can read from another thread. Tallies only rise, so a
 * stretch of work is measured as the difference of two readings.
 */
#include "CountingAllocator.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace Bench {

namespace {

constexpr int kMaxThreads = 256;  // threads a benchmark can tell apart

// A fixed table, since counting must not allocate: one slot per thread, taken
// on the thread's first allocation and never given back.
struct Slot {
  std::atomic<pid_t> thread{0};
  std::atomic<std::uint64_t> allocations{0};
};
// Constant-initialized, so allocations made by static initializers before main can already be
// counted.
Slot slots[kMaxThreads];
std::atomic<std::uint64_t> untracked{0};  // threads beyond the table's size
thread_local Slot* ownSlot = nullptr;

void Count() {
  if (ownSlot == nullptr) {
    const pid_t self = gettid();
    for (Slot& slot : slots) {
      // Reset for each slot, because a failed exchange overwrites it with the id found there.
      pid_t empty = 0;
      // Zero marks a free slot; the atomic exchange keeps two threads from claiming the same one.
      if (slot.thread.compare_exchange_strong(empty, self)) {
        ownSlot = &slot;
        break;
      }
    }
    // With the table full, ownSlot stays null: the thread searches again on its next allocation,
    // and AllocationsBy reports 0 for it.
    if (ownSlot == nullptr) {
      untracked.fetch_add(1, std::memory_order_relaxed);
      return;
    }
  }
  ownSlot->allocations.fetch_add(1, std::memory_order_relaxed);
}

void* Allocate(std::size_t size) {
  Count();
  // malloc(0) may return null, which would look like failure, so one byte is requested instead.
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}

void* AllocateAligned(std::size_t size, std::align_val_t alignment) {
  Count();
  const auto align = static_cast<std::size_t>(alignment);
  // Rounds up to a multiple of the alignment for aligned_alloc: 40 bytes at 32 give 71 / 32 * 32 =
  // 64. Size 0 stays 0 and is replaced by one alignment unit below.
  const std::size_t rounded = (size + align - 1) / align * align;
  if (void* p = std::aligned_alloc(align, rounded == 0 ? align : rounded)) return p;
  throw std::bad_alloc();
}

}  // namespace

std::uint64_t AllocationsBy(pid_t thread) {
  for (const Slot& slot : slots) {
    if (slot.thread.load() == thread) return slot.allocations.load();
  }
  return 0;
}

pid_t ThisThread() { return gettid(); }

}  // namespace Bench

void* operator new(std::size_t size) { return Bench::Allocate(size); }
void* operator new[](std::size_t size) { return Bench::Allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return Bench::Allocate(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return operator new(size, std::nothrow);
}
void* operator new(std::size_t size, std::align_val_t alignment) {
  return Bench::AllocateAligned(size, alignment);
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
  return Bench::AllocateAligned(size, alignment);
}
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  try {
    return Bench::AllocateAligned(size, alignment);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return operator new(size, alignment, std::nothrow);
}

// Memory from both malloc and aligned_alloc is released by free, so every form of delete can
// ignore its size and alignment.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
