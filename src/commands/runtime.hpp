#pragma once
// The asynchronous runtime of the commands: a pool of worker threads on which every command
// runs as a task, and a blocking pool for long work, so that a worker is never held while
// such work runs. Tasks are numbered; the numbers appear in join-failure texts.
//
// Neither pool can be starved by long work: the blocking pool starts a thread whenever work
// waits and none is free, and a task that must hold its worker for long work (a deployment)
// runs it through `run_held_on_worker`, which puts another worker in its place meanwhile.
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "commands/thread_pool.hpp"

namespace vantrel::commands {

class Runtime {
 public:
  // `workers` steady worker threads; at most `blocking_threads` threads in the blocking pool.
  Runtime(std::size_t workers, std::size_t blocking_threads);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  std::uint64_t next_task_id() { return next_id_.fetch_add(1); }
  void spawn(std::function<void()> work);
  void spawn_blocking(std::function<void()> work);
  // Runs long blocking work inside the calling task (see above).
  void run_held_on_worker(const std::function<void()>& work);

  // Stops both pools and waits for their threads; work not yet started is dropped.
  void shutdown();

 private:
  std::atomic<std::uint64_t> next_id_{1};
  ThreadPool workers_;
  ThreadPool blocking_;
  bool stopped_ = false;
};

// "Task join error: task {} was cancelled".
std::string join_error_cancelled(std::uint64_t task_id);
// "Task join error: task {} panicked" or "... panicked with message {quoted message}".
std::string join_error_panicked(std::uint64_t task_id, const std::string* message);
// The join-failure text for the exception in flight (call inside a catch block).
std::string join_error_from_current_exception(std::uint64_t task_id);

}  // namespace vantrel::commands
