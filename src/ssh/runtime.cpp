#include "ssh/runtime.hpp"

#include <asio/executor_work_guard.hpp>
#include <fmt/format.h>
#include <pthread.h>

#include <exception>
#include <mutex>
#include <thread>

namespace vantrel::ssh {
namespace {

constexpr int kWorkerThreads = 2;
constexpr const char* kThreadName = "vantrel-ssh";

}  // namespace

Result<SshRuntime*> ssh_runtime() {
  // The runtime is deliberately never destroyed: sessions may still run while the process
  // exits, and tearing the context down under them would be worse than leaving it.
  static std::mutex build_mutex;
  static SshRuntime* runtime = nullptr;
  std::lock_guard lock(build_mutex);
  if (runtime) return runtime;
  try {
    auto* built = new SshRuntime();
    auto* guard = new asio::executor_work_guard<asio::io_context::executor_type>(
        built->context().get_executor());
    (void)guard;  // keeps the workers running for the life of the process
    for (int i = 0; i < kWorkerThreads; ++i) {
      std::thread worker([context = &built->context()] { context->run(); });
      pthread_setname_np(worker.native_handle(), kThreadName);
      worker.detach();
    }
    runtime = built;
    return runtime;
  } catch (const std::exception& e) {
    return fail(fmt::format("Failed to create SSH runtime: {}", e.what()));
  }
}

}  // namespace vantrel::ssh
