#pragma once
// A mutex that remembers a holder that failed: when an exception leaves a guard's scope, the
// lock is marked poisoned for good. Later holders still get access and can see the mark.
#include <exception>
#include <mutex>

namespace vantrel::commands {

class PoisonableMutex {
 public:
  class Guard {
   public:
    explicit Guard(PoisonableMutex& owner)
        : owner_(owner), lock_(owner.mutex_), exceptions_(std::uncaught_exceptions()) {}
    ~Guard() {
      if (std::uncaught_exceptions() > exceptions_) owner_.poisoned_ = true;
    }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

    bool poisoned() const { return owner_.poisoned_; }

   private:
    PoisonableMutex& owner_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_;
  };

  Guard lock() { return Guard(*this); }

 private:
  std::mutex mutex_;
  bool poisoned_ = false;  // written and read only under mutex_
};

}  // namespace vantrel::commands
