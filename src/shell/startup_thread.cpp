/*
 * Runs a piece of work on a thread with a chosen stack size and brings its outcome back to the
 * caller, who is blocked meanwhile.
 */
#include "shell/startup_thread.hpp"

#include <pthread.h>

#include <exception>

namespace vantrel::shell {
namespace {

struct StartupWork {
  const std::function<void()>* work;
  std::exception_ptr failure;
};

void* run_work(void* data) {
  auto* job = static_cast<StartupWork*>(data);
  try {
    (*job->work)();
  } catch (...) {
    // An exception leaving a thread's start function would end the process, so it is kept here for
    // the caller.
    job->failure = std::current_exception();
  }
  return nullptr;
}

}  // namespace

Status run_on_startup_thread(const std::function<void()>& work, size_t stack_bytes) {
  // The new thread uses this local directly, which works because the join below comes before the
  // return.
  StartupWork job{&work, nullptr};
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) return fail("unable to create thread with 8MiB stack");
  pthread_t thread{};
  const bool made = pthread_attr_setstacksize(&attributes, stack_bytes) == 0 &&
                    pthread_create(&thread, &attributes, run_work, &job) == 0;
  pthread_attr_destroy(&attributes);
  if (!made) return fail("unable to create thread with 8MiB stack");
  pthread_setname_np(thread, "app-context");
  pthread_join(thread, nullptr);
  if (job.failure) std::rethrow_exception(job.failure);
  return {};
}

}  // namespace vantrel::shell
