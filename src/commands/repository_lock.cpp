#include "commands/repository_lock.hpp"

#include <utility>

namespace vantrel::commands {

RepositoryLock::Held RepositoryLock::hold() {
  return Held(std::make_shared<Held::Hold>(shared_from_this()));
}

void RepositoryLock::acquire(Start start) {
  {
    std::lock_guard guard(mutex_);
    if (closed_) return;  // `start` is dropped with its call, which answers as cancelled
    if (held_) {
      waiting_.push_back(std::move(start));
      return;
    }
    held_ = true;
  }
  start(hold());
}

void RepositoryLock::release() {
  Start next;
  std::deque<Start> dropped;
  {
    std::lock_guard guard(mutex_);
    if (closed_) {
      dropped.swap(waiting_);
      held_ = false;
    } else if (waiting_.empty()) {
      held_ = false;
    } else {
      // Handed straight on: the lock stays taken, so no newcomer slips in between.
      next = std::move(waiting_.front());
      waiting_.pop_front();
    }
  }
  if (!next) return;
  try {
    next(hold());
  } catch (...) {
    // The hold given to `next` was released while the failure left it; the lock moved on.
  }
}

void RepositoryLock::close() {
  std::deque<Start> dropped;
  std::lock_guard guard(mutex_);
  closed_ = true;
  dropped.swap(waiting_);
}

}  // namespace vantrel::commands
