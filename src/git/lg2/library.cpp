#include "git/lg2/library.hpp"

#include <git2.h>

#include <mutex>

namespace vantrel::lg2 {

void ensure_initialized() {
  static std::once_flag once;
  std::call_once(once, [] { git_libgit2_init(); });
}

}  // namespace vantrel::lg2
