#pragma once
// One repository's change lock. Work that changes the repository's index or HEAD runs one
// piece at a time, in the order it asked for the lock. A piece that waits holds no thread:
// the piece before it hands the lock on when it finishes, and the waiting piece is started
// then.
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace vantrel::commands {

class RepositoryLock : public std::enable_shared_from_this<RepositoryLock> {
 public:
  // The lock as one piece of work holds it. Copies share the one hold, so it can travel in
  // a std::function; the lock is released when the last copy is gone or on release().
  class Held {
   public:
    Held() = default;
    void release() { hold_.reset(); }
    explicit operator bool() const { return hold_ != nullptr; }

   private:
    friend class RepositoryLock;
    struct Hold;
    explicit Held(std::shared_ptr<Hold> hold) : hold_(std::move(hold)) {}
    std::shared_ptr<Hold> hold_;
  };
  using Start = std::function<void(Held)>;

  // Calls `start` with the lock held: at once on this thread when the lock is free, else on
  // the thread whose release frees it. `start` only hands its work on (posts it to a pool);
  // it never runs long work itself.
  void acquire(Start start);

  // From now on, waiting work is dropped rather than started (the runtime is stopping).
  void close();

 private:
  void release();
  Held hold();

  std::mutex mutex_;
  bool held_ = false;
  bool closed_ = false;
  std::deque<Start> waiting_;
};

struct RepositoryLock::Held::Hold {
  explicit Hold(std::shared_ptr<RepositoryLock> lock) : lock(std::move(lock)) {}
  ~Hold() { lock->release(); }
  Hold(const Hold&) = delete;
  Hold& operator=(const Hold&) = delete;
  std::shared_ptr<RepositoryLock> lock;
};

}  // namespace vantrel::commands
