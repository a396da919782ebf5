#include "util/allocator_settings.hpp"

#include <malloc.h>

namespace vantrel {

namespace {
constexpr int kMiB = 1024 * 1024;
}  // namespace

void set_allocator_limits() {
  // Each setting is independent; one the C library refuses leaves its default in place.
  ::mallopt(M_ARENA_MAX, 2);
  ::mallopt(M_MMAP_THRESHOLD, 32 * kMiB);
  ::mallopt(M_TRIM_THRESHOLD, 64 * kMiB);
}

}  // namespace vantrel
