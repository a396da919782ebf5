#pragma once
// libgit2's TLS back end (mbed TLS) seeds its random generator while libgit2 initialises,
// polling every entropy source mbed TLS knows, HAVEGE's timing loops among them: work that
// only an HTTPS connection needs. Where libgit2 is linked in, the build renames its calls to
// mbedtls_ctr_drbg_seed and mbedtls_ctr_drbg_random so that they reach the program's
// versions: the seeding is noted and carried out, as libgit2 asked for it, before the first
// number is drawn (the first TLS handshake). A failed seeding fails that draw, and every
// later one, with mbed TLS's own error.

namespace vantrel::lg2 {

// Whether libgit2's generator has been seeded (for tests); true where nothing is deferred.
bool tls_random_seeded();

}  // namespace vantrel::lg2
