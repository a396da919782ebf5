// libgit2 starts without polling for entropy: its TLS generator is seeded at the first draw
// (tests/integration/remote/tls_certificate_test.cpp draws through a handshake).
#include <gtest/gtest.h>

#include "git/lg2/library.hpp"
#include "git/lg2/tls_random.hpp"

namespace vantrel::lg2 {
namespace {

TEST(TlsRandom, LibgitStartsWithItsGeneratorNotYetSeeded) {
  ensure_initialized();
#if VANTREL_STATIC_LIBGIT2
  EXPECT_FALSE(tls_random_seeded());
#else
  EXPECT_TRUE(tls_random_seeded());  // nothing is deferred with the shared libgit2
#endif
}

}  // namespace
}  // namespace vantrel::lg2
