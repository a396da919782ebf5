#include "commands/thread_pool.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

namespace vantrel::commands {

struct ThreadPool::State {
  ThreadPoolLimits limits;
  mutable std::mutex mutex;
  std::condition_variable work_or_stop;
  std::condition_variable all_gone;
  std::deque<std::function<void()>> queue;
  std::size_t threads = 0;
  std::size_t idle = 0;  // waiting for work
  std::size_t held = 0;  // running long work
  bool stopped = false;

  std::size_t unheld() const { return threads - held; }

  bool may_grow() const { return threads < limits.most && unheld() < limits.grow_to; }

  // Called with the lock held: a thread for queued work that no free thread will take.
  void grow_if_needed(const std::shared_ptr<State>& self) {
    if (stopped || idle >= queue.size() || !may_grow()) return;
    start_thread(self);
  }

  void start_thread(const std::shared_ptr<State>& self) {
    try {
      std::thread([self] { self->serve(); }).detach();
      ++threads;
    } catch (const std::system_error&) {
      // No thread to be had now: the work waits for one of the running threads.
    }
  }

  void serve();
};

namespace {
// The pool whose thread this is, if any.
thread_local const void* current_pool = nullptr;
}  // namespace

void ThreadPool::State::serve() {
  current_pool = this;
  std::unique_lock lock(mutex);
  for (;;) {
    if (!queue.empty() && !stopped) {
      auto job = std::move(queue.front());
      queue.pop_front();
      lock.unlock();
      job();
      job = nullptr;  // whatever the job held goes before the lock is taken again
      lock.lock();
      continue;
    }
    if (stopped) break;
    ++idle;
    const bool woken = work_or_stop.wait_for(lock, limits.keep_alive, [&] { return !queue.empty() || stopped; });
    --idle;
    if (!woken && unheld() > limits.steady) break;  // an extra thread that is no longer needed
  }
  --threads;
  all_gone.notify_all();
}

ThreadPool::ThreadPool(ThreadPoolLimits limits) : state_(std::make_shared<State>()) {
  state_->limits = limits;
}

ThreadPool::~ThreadPool() { stop_and_join(); }

void ThreadPool::post(std::function<void()> job) {
  std::lock_guard lock(state_->mutex);
  if (state_->stopped) return;
  state_->queue.push_back(std::move(job));
  state_->work_or_stop.notify_one();
  state_->grow_if_needed(state_);
}

void ThreadPool::run_held(const std::function<void()>& work) {
  if (current_pool != state_.get()) return work();
  {
    std::lock_guard lock(state_->mutex);
    ++state_->held;
    state_->grow_if_needed(state_);
  }
  struct Release {
    State& state;
    ~Release() {
      std::lock_guard lock(state.mutex);
      --state.held;
    }
  } release{*state_};
  work();
}

void ThreadPool::stop_and_join() {
  std::deque<std::function<void()>> dropped;
  std::unique_lock lock(state_->mutex);
  state_->stopped = true;
  dropped.swap(state_->queue);
  state_->work_or_stop.notify_all();
  // Dropped work may answer as it goes, which must not happen under the pool's lock.
  lock.unlock();
  dropped.clear();
  lock.lock();
  // A pool thread that stops its own pool cannot wait for itself.
  const std::size_t self = current_pool == state_.get() ? 1 : 0;
  state_->all_gone.wait(lock, [&] { return state_->threads <= self; });
}

std::size_t ThreadPool::thread_count() const {
  std::lock_guard lock(state_->mutex);
  return state_->threads;
}

}  // namespace vantrel::commands
