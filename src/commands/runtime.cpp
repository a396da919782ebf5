/*
 * Hands tasks to two thread pools with different limits and builds the texts for tasks that were
 * cancelled or threw. Workers up to the steady count stay once started, while blocking threads all
 * leave when idle. Shutdown runs from the destructor or earlier by call.
 */
#include "commands/runtime.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <exception>

namespace vantrel::commands {

namespace {

// Threads beyond the steady ones leave after this long without work.
constexpr std::chrono::seconds kSpareThreadKeepAlive{10};
// Worker threads in all, held ones included.
constexpr std::size_t kMostWorkerThreads = 512;

}  // namespace

// With 4 workers the cap is max(4, 512) = 512, so each held worker lets another start until 512
// threads exist.
Runtime::Runtime(std::size_t workers, std::size_t blocking_threads)
    : workers_({.steady = workers,
                .grow_to = workers,
                .most = std::max(workers, kMostWorkerThreads),
                .keep_alive = kSpareThreadKeepAlive}),
      blocking_({.steady = 0,
                 .grow_to = blocking_threads,
                 .most = blocking_threads,
                 .keep_alive = kSpareThreadKeepAlive}) {}

Runtime::~Runtime() { shutdown(); }

void Runtime::spawn(std::function<void()> work) { workers_.post(std::move(work)); }

void Runtime::spawn_blocking(std::function<void()> work) { blocking_.post(std::move(work)); }

void Runtime::run_held_on_worker(const std::function<void()>& work) { workers_.run_held(work); }

void Runtime::shutdown() {
  if (stopped_) return;
  stopped_ = true;
  // Blocking jobs still finishing can post to the workers until those stop in turn; later posts
  // are dropped.
  blocking_.stop_and_join();
  workers_.stop_and_join();
}

std::string join_error_cancelled(std::uint64_t task_id) {
  return "Task join error: task " + std::to_string(task_id) + " was cancelled";
}

std::string join_error_panicked(std::uint64_t task_id, const std::string* message) {
  std::string text = "Task join error: task " + std::to_string(task_id) + " panicked";
  if (message != nullptr) {
    // Bytes that are not valid UTF-8 become replacement characters; a strict dump would throw
    // here.
    text += " with message " +
            nlohmann::json(*message).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  }
  return text;
}

std::string join_error_from_current_exception(std::uint64_t task_id) {
  try {
    // Rethrows the exception being handled to learn its type; with none in flight this would end
    // the process.
    throw;
  } catch (const std::exception& e) {
    const std::string message = e.what();
    return join_error_panicked(task_id, &message);
  } catch (...) {
    return join_error_panicked(task_id, nullptr);
  }
}

}  // namespace vantrel::commands
