/*
 * Puts off seeding a generator until something draws from it. The first seed call stores its
 * arguments in one process-wide record and reports success; the first draw on that context replays
 * them under the record's mutex. Later seed calls, and draws from other contexts, go straight to
 * mbed TLS.
 */
#include "git/lg2/tls_random.hpp"

#if VANTREL_STATIC_LIBGIT2

#include <mbedtls/ctr_drbg.h>

#include <cstddef>
#include <mutex>
#include <vector>

namespace {

using EntropyFunction = int (*)(void*, unsigned char*, std::size_t);

// The seeding libgit2 asked for, carried out at the first draw from that generator.
struct DeferredSeed {
  std::mutex mutex;
  mbedtls_ctr_drbg_context* context = nullptr;
  EntropyFunction entropy = nullptr;
  void* entropy_context = nullptr;
  std::vector<unsigned char> custom;
  bool seeded = false;
  int result = 0;
};

// libgit2 keeps one generator for the life of the process; so is its seeding.
DeferredSeed& deferred() {
  // Never deleted, so a draw during static destruction still finds a live mutex.
  static DeferredSeed* const seed = new DeferredSeed;
  return *seed;
}

}  // namespace

extern "C" {

int vantrel_lg2_mbedtls_ctr_drbg_seed(mbedtls_ctr_drbg_context* context, EntropyFunction entropy,
                                      void* entropy_context, const unsigned char* custom,
                                      std::size_t length) {
  DeferredSeed& seed = deferred();
  std::lock_guard lock(seed.mutex);
  if (seed.context != nullptr) {
    // Another generator: seeded as asked.
    return mbedtls_ctr_drbg_seed(context, entropy, entropy_context, custom, length);
  }
  seed.context = context;
  seed.entropy = entropy;
  // Only the pointer is kept, so what it points to must outlive the first draw.
  seed.entropy_context = entropy_context;
  // Copied, because the caller's bytes may be gone by the first draw; a null pointer stores
  // nothing, whatever the length.
  seed.custom.assign(custom, custom + (custom != nullptr ? length : 0));
  return 0;
}

int vantrel_lg2_mbedtls_ctr_drbg_random(void* generator, unsigned char* output,
                                        std::size_t length) {
  DeferredSeed& seed = deferred();
  {
    std::lock_guard lock(seed.mutex);
    if (generator == seed.context && !seed.seeded) {
      seed.result = mbedtls_ctr_drbg_seed(seed.context, seed.entropy, seed.entropy_context,
                                          seed.custom.empty() ? nullptr : seed.custom.data(),
                                          seed.custom.size());
      // Set on failure too, so a failed seeding is not tried again.
      seed.seeded = true;
    }
    if (generator == seed.context && seed.result != 0) return seed.result;
  }
  return mbedtls_ctr_drbg_random(generator, output, length);
}

}  // extern "C"

namespace vantrel::lg2 {

bool tls_random_seeded() {
  DeferredSeed& seed = deferred();
  std::lock_guard lock(seed.mutex);
  // A null context means no seeding was put off; a failed one counts as seeded.
  return seed.context == nullptr || seed.seeded;
}

}  // namespace vantrel::lg2

#else

namespace vantrel::lg2 {

bool tls_random_seeded() { return true; }

}  // namespace vantrel::lg2

#endif  // VANTREL_STATIC_LIBGIT2
