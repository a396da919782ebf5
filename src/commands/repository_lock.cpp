#include "commands/repository_lock.hpp"

#include <utility>
#include <vector>

namespace vantrel::commands {

RepositoryLock::Held RepositoryLock::hold(Mode mode) {
  return Held(std::make_shared<Held::Hold>(shared_from_this(), mode));
}

void RepositoryLock::take(Mode mode) {
  if (mode == Mode::change) {
    changing_ = true;
  } else {
    ++reading_;
  }
}

bool RepositoryLock::free_for(Mode mode) const {
  return mode == Mode::read ? !changing_ : !changing_ && reading_ == 0;
}

void RepositoryLock::acquire(Start start, Mode mode) {
  {
    std::lock_guard guard(mutex_);
    if (closed_) return;  // `start` is dropped with its call, which answers as cancelled
    if (!waiting_.empty() || !free_for(mode)) {
      waiting_.push_back({std::move(start), mode});
      return;
    }
    take(mode);
  }
  start(hold(mode));
}

void RepositoryLock::release(Mode mode) {
  std::vector<Waiting> next;
  std::deque<Waiting> dropped;
  {
    std::lock_guard guard(mutex_);
    if (mode == Mode::change) {
      changing_ = false;
    } else {
      --reading_;
    }
    if (closed_) {
      dropped.swap(waiting_);
    } else {
      // Handed straight on, in order: the lock stays taken, so no newcomer slips in between.
      while (!waiting_.empty() && free_for(waiting_.front().mode)) {
        take(waiting_.front().mode);
        next.push_back(std::move(waiting_.front()));
        waiting_.pop_front();
      }
    }
  }
  for (Waiting& piece : next) {
    try {
      piece.start(hold(piece.mode));
    } catch (...) {
      // The hold given to the piece was released while the failure left it; the lock moved on.
    }
  }
}

void RepositoryLock::close() {
  std::deque<Waiting> dropped;
  std::lock_guard guard(mutex_);
  closed_ = true;
  dropped.swap(waiting_);
}

}  // namespace vantrel::commands
