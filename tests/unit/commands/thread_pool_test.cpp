#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "commands/host_parts.hpp"
#include "commands/runtime.hpp"
#include "commands/thread_pool.hpp"

namespace vantrel::commands {
namespace {

using namespace std::chrono_literals;

// Holds the jobs that wait on it until it is opened; counts how many are waiting.
class Gate {
 public:
  void wait() {
    std::unique_lock lock(mutex_);
    ++waiting_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return open_; });
  }
  bool wait_for_waiting(size_t n) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 30s, [&] { return waiting_ >= n; });
  }
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  size_t waiting_ = 0;
  bool open_ = false;
};

// Opens the gate when the test ends, however it ends, before the pool declared ahead of it
// waits for its threads.
struct OpenAtEnd {
  Gate& gate;
  ~OpenAtEnd() { gate.open(); }
};

// Whether a job posted now runs within a generous bound.
bool runs_promptly(ThreadPool& pool) {
  auto ran = std::make_shared<std::promise<void>>();
  auto done = ran->get_future();
  pool.post([ran] { ran->set_value(); });
  return done.wait_for(10s) == std::future_status::ready;
}

TEST(ThreadPool, HeldWorkersAreReplacedAndTheSparesLeaveAfterwards) {
  Gate gate;
  ThreadPool pool({.steady = 2, .grow_to = 2, .most = 64, .keep_alive = 50ms});
  OpenAtEnd open_at_end{gate};
  for (int i = 0; i < 8; ++i) pool.post([&] { pool.run_held([&] { gate.wait(); }); });
  ASSERT_TRUE(gate.wait_for_waiting(8));
  EXPECT_TRUE(runs_promptly(pool));

  gate.open();
  const auto limit = std::chrono::steady_clock::now() + 30s;
  while (pool.thread_count() > 2 && std::chrono::steady_clock::now() < limit) std::this_thread::yield();
  EXPECT_EQ(pool.thread_count(), 2u);
}

// A process that answers one command, or none, starts no pool of idle threads first.
TEST(ThreadPool, ThreadsStartOnlyWhenWorkComes) {
  ThreadPool pool({.steady = 4, .grow_to = 4, .most = 64, .keep_alive = 10s});
  EXPECT_EQ(pool.thread_count(), 0u);
  EXPECT_TRUE(runs_promptly(pool));
  EXPECT_GE(pool.thread_count(), 1u);
  EXPECT_LE(pool.thread_count(), 4u);
}

TEST(ThreadPool, ABlockingPoolGrowsUpToItsMost) {
  Gate gate;
  ThreadPool pool({.steady = 0, .grow_to = 20, .most = 20, .keep_alive = 10s});
  OpenAtEnd open_at_end{gate};
  for (int i = 0; i < 19; ++i) pool.post([&] { gate.wait(); });
  ASSERT_TRUE(gate.wait_for_waiting(19));
  EXPECT_TRUE(runs_promptly(pool));

  // At its most, further work waits for a free thread.
  pool.post([&] { gate.wait(); });
  ASSERT_TRUE(gate.wait_for_waiting(20));
  auto ran = std::make_shared<std::promise<void>>();
  auto done = ran->get_future();
  pool.post([ran] { ran->set_value(); });
  EXPECT_EQ(done.wait_for(100ms), std::future_status::timeout);
  gate.open();
  EXPECT_EQ(done.wait_for(30s), std::future_status::ready);
}

// The command runtime as the host builds it, on the smallest machine: long work on either pool
// (deployments on the workers, clones, fetches and syncs on the blocking pool) leaves room for
// the quick commands.
TEST(Runtime, LongWorkStarvesNeitherPool) {
  Gate gate;
  Runtime runtime(2, kBlockingThreads);
  OpenAtEnd open_at_end{gate};
  for (int i = 0; i < 8; ++i) runtime.spawn([&] { runtime.run_held_on_worker([&] { gate.wait(); }); });
  for (int i = 0; i < 32; ++i) runtime.spawn_blocking([&] { gate.wait(); });
  ASSERT_TRUE(gate.wait_for_waiting(40));

  for (const bool blocking : {false, true}) {
    auto ran = std::make_shared<std::promise<void>>();
    auto done = ran->get_future();
    if (blocking) {
      runtime.spawn_blocking([ran] { ran->set_value(); });
    } else {
      runtime.spawn([ran] { ran->set_value(); });
    }
    EXPECT_EQ(done.wait_for(10s), std::future_status::ready) << (blocking ? "blocking pool" : "workers");
  }
}

TEST(ThreadPool, StoppingDropsWorkNotStartedAndWaitsForWorkRunning) {
  Gate gate;
  ThreadPool pool({.steady = 1, .grow_to = 1, .most = 1});
  OpenAtEnd open_at_end{gate};
  pool.post([&] { gate.wait(); });
  ASSERT_TRUE(gate.wait_for_waiting(1));
  auto ran = std::make_shared<std::atomic<bool>>(false);
  auto token = std::make_shared<int>(0);
  std::weak_ptr<int> queued = token;
  pool.post([ran, token] { *ran = true; });
  token.reset();

  std::thread stopper([&] { pool.stop_and_join(); });
  const auto limit = std::chrono::steady_clock::now() + 30s;
  while (!queued.expired() && std::chrono::steady_clock::now() < limit) std::this_thread::yield();
  EXPECT_TRUE(queued.expired());  // dropped while the first job still runs
  gate.open();
  stopper.join();
  EXPECT_FALSE(*ran);
  EXPECT_EQ(pool.thread_count(), 0u);
}

}  // namespace
}  // namespace vantrel::commands
