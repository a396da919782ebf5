/*
 * Applies the core dump and allocator settings to the process first, then either hands setup_app
 * to the desktop shell as a callback or, without a shell, runs it directly and turns its failure
 * into exit code 1.
 */
#include <cstdio>

#include "app/setup.hpp"
#include "util/allocator_settings.hpp"
#include "util/core_dumps.hpp"
#if VANTREL_HAVE_SHELL
#include "shell/run.hpp"
#endif

int main() {
  (void)vantrel::keep_out_of_core_dumps();
  vantrel::set_allocator_limits();
#if VANTREL_HAVE_SHELL
  vantrel::shell::run(vantrel::setup_app);
  return 0;
#else
  // Built without the desktop shell: only the setup step runs.
  auto ok = vantrel::setup_app();
  if (!ok) {
    std::fprintf(stderr, "error while running the setup step: %s\n", ok.error().c_str());
    return 1;
  }
  return 0;
#endif
}
