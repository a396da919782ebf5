#pragma once
// One repository's change lock. Work that changes the repository's index, HEAD or working
// files runs one piece at a time, in the order it asked for the lock. Reads that must not see
// such a change half done (the status, which hashes working files) share the lock with each
// other and wait only for changes. A piece that waits holds no thread: the piece before it
// hands the lock on when it finishes, and the waiting piece is started then.
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace vantrel::commands {

class RepositoryLock : public std::enable_shared_from_this<RepositoryLock> {
 public:
  enum class Mode { change, read };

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

  // Calls `start` with the lock held: at once on this thread when it can be had, else on the
  // thread whose release frees it. A change has it alone; reads have it together, but a read
  // that comes after a waiting change waits for that change. `start` only hands its work on
  // (posts it to a pool); it never runs long work itself.
  void acquire(Start start, Mode mode = Mode::change);

  // From now on, waiting work is dropped rather than started (the runtime is stopping).
  void close();

 private:
  struct Waiting {
    Start start;
    Mode mode;
  };
  void release(Mode mode);
  Held hold(Mode mode);
  // With `mutex_` held: whether a piece of `mode` may take the lock now, and taking it.
  bool free_for(Mode mode) const;
  void take(Mode mode);

  std::mutex mutex_;
  bool changing_ = false;
  int reading_ = 0;  // reads holding the lock
  bool closed_ = false;
  std::deque<Waiting> waiting_;
};

struct RepositoryLock::Held::Hold {
  Hold(std::shared_ptr<RepositoryLock> lock, Mode mode) : lock(std::move(lock)), mode(mode) {}
  ~Hold() { lock->release(mode); }
  Hold(const Hold&) = delete;
  Hold& operator=(const Hold&) = delete;
  std::shared_ptr<RepositoryLock> lock;
  Mode mode;
};

}  // namespace vantrel::commands
