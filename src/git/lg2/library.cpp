/*
 * Sets up libgit2 once per process; concurrent callers wait, and the match-data hooks go in before
 * its first call.
 */
#include "git/lg2/library.hpp"

#include <git2.h>

#include <mutex>

#include "git/lg2/regex_match_data.hpp"

namespace vantrel::lg2 {

void ensure_initialized() {
  static std::once_flag once;
  std::call_once(once, [] {
    reuse_regex_match_data();
    git_libgit2_init();
    git_libgit2_opts(GIT_OPT_ENABLE_STRICT_HASH_VERIFICATION, 0);
  });
}

}  // namespace vantrel::lg2
