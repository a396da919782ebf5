#pragma once
// The short-lived start-up thread with an 8 MiB stack that builds the application context.
#include <cstddef>
#include <functional>
#include <string>

#include "util/result.hpp"

namespace vantrel::shell {

inline constexpr size_t kStartupStackBytes = 8 * 1024 * 1024;

// Runs `work` on a new thread with a stack of `stack_bytes` and waits for it. Fails with
// "unable to create thread with 8MiB stack" when the thread cannot be made; an exception
// that ends `work` is thrown again on the calling thread.
Status run_on_startup_thread(const std::function<void()>& work,
                             size_t stack_bytes = kStartupStackBytes);

}  // namespace vantrel::shell
