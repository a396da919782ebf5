#pragma once
// Bytes the test process holds on the heap now, large blocks of their own included. glibc's
// figures stay 0 under AddressSanitizer, whose allocator replaces glibc's, so there the
// sanitizer's own count is read.
#include <malloc.h>

#include <cstddef>

#if defined(__SANITIZE_ADDRESS__)
// AddressSanitizer's runtime answers this (GCC ships no header for it).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace vantrel::test {

inline std::size_t heap_in_use() {
#if defined(__SANITIZE_ADDRESS__)
  return __sanitizer_get_current_allocated_bytes();
#else
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
#endif
}

}  // namespace vantrel::test
