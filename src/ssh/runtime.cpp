#include "ssh/runtime.hpp"

#include <fmt/format.h>
#include <pthread.h>

#include <cstdlib>
#include <exception>
#include <mutex>
#include <thread>

namespace vantrel::ssh {
namespace {

constexpr int kWorkerThreads = 2;
constexpr const char* kThreadName = "vantrel-ssh";

std::mutex build_mutex;
SshRuntime* runtime = nullptr;

}  // namespace

// A session may still be under way when the process exits. Its worker must not go on
// running into libssh and OpenSSL while their own clean-up at exit frees their state.
void stop_ssh_runtime_at_exit() {
  SshRuntime* built = nullptr;
  {
    std::lock_guard lock(build_mutex);
    built = runtime;
  }
  built->context().stop();
  for (auto& worker : built->workers_) {
    if (worker.get_id() != std::this_thread::get_id()) worker.join();
  }
}

Result<SshRuntime*> ssh_runtime() {
  // The runtime itself is deliberately never destroyed: sessions may still hold it while
  // the process exits.
  std::lock_guard lock(build_mutex);
  if (runtime) return runtime;
  try {
    auto* built = new SshRuntime();
    for (int i = 0; i < kWorkerThreads; ++i) {
      built->workers_.emplace_back([context = &built->context()] { context->run(); });
      pthread_setname_np(built->workers_.back().native_handle(), kThreadName);
    }
    runtime = built;
    std::atexit(stop_ssh_runtime_at_exit);
    return runtime;
  } catch (const std::exception& e) {
    return fail(fmt::format("Failed to create SSH runtime: {}", e.what()));
  }
}

}  // namespace vantrel::ssh
