#pragma once
// A pool of threads that takes more threads when its own are held by long work, so that work
// posted after it never waits behind it.
//
// No thread starts before work comes: a process that runs few commands starts few threads.
// A thread is started, up to `most`, when work waits, no thread is free, and fewer than
// `grow_to` threads are free of long work (see `run_held`). Up to `steady` threads stay once
// started; the others leave after `keep_alive` without work.
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

namespace vantrel::commands {

struct ThreadPoolLimits {
  std::size_t steady = 0;
  std::size_t grow_to = 0;
  std::size_t most = 0;
  std::chrono::milliseconds keep_alive{10'000};
};

class ThreadPool {
 public:
  explicit ThreadPool(ThreadPoolLimits limits);
  ~ThreadPool();  // stop_and_join
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  // Queues `job`; dropped once the pool has stopped.
  void post(std::function<void()> job);

  // Runs `work` on the calling thread as long blocking work. On a thread of this pool, the
  // thread stops counting as one that can take work while `work` runs, so another is started
  // when work waits. Elsewhere it just runs `work`.
  void run_held(const std::function<void()>& work);

  // Drops work not yet started and waits for the threads to finish what they run.
  void stop_and_join();

  // Threads alive now (for tests).
  std::size_t thread_count() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace vantrel::commands
