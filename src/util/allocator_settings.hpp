#pragma once
// The C library allocator's settings for the whole process.

namespace vantrel {

// Called once at the top of main, before any thread starts. Two arenas for all threads, and
// blocks up to 32 MiB served from the heap, which keeps up to 64 MiB of freed memory for the
// next call: a large answer (a diff of a big file, say) then reuses the pages the last one
// touched instead of the kernel faulting tens of megabytes in afresh on every call, and what
// the process keeps is bounded by two heaps rather than one per worker thread (one heap alone
// made the threaded status scan of a big tree wait on its lock).
// Left to itself, glibc raises its thresholds only to the size of the largest block freed so
// far, so a call that frees more than twice that still gives its pages back each time.
void set_allocator_limits();

}  // namespace vantrel
