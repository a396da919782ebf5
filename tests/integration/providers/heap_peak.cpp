#include "heap_peak.hpp"

#include <malloc.h>

#include <cstdlib>
#include <new>

namespace {

// Bytes held by blocks this thread allocated or freed (a block freed on another thread counts
// there), and the most held at once since the last HeapPeak began.
thread_local std::size_t held = 0;
thread_local std::size_t peak = 0;

void* counted(std::size_t size) {
  void* block = std::malloc(size == 0 ? 1 : size);
  if (block == nullptr) throw std::bad_alloc();
  held += malloc_usable_size(block);
  if (held > peak) peak = held;
  return block;
}

void release(void* block) {
  if (block == nullptr) return;
  const std::size_t size = malloc_usable_size(block);
  held = held > size ? held - size : 0;
  std::free(block);
}

}  // namespace

void* operator new(std::size_t size) { return counted(size); }
void* operator new[](std::size_t size) { return counted(size); }
void operator delete(void* block) noexcept { release(block); }
void operator delete[](void* block) noexcept { release(block); }
void operator delete(void* block, std::size_t) noexcept { release(block); }
void operator delete[](void* block, std::size_t) noexcept { release(block); }

namespace vantrel::test {

HeapPeak::HeapPeak() : start_(held) { peak = held; }

std::size_t HeapPeak::bytes() const { return peak > start_ ? peak - start_ : 0; }

}  // namespace vantrel::test
