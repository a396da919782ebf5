#pragma once
// The failure of one session, shared between its task (which writes it) and its stream
// (whose reader takes it out).
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace vantrel::ssh {

class ErrorSlot {
 public:
  // Records `text` unless a text is already there.
  void put_if_empty(std::string text) {
    std::lock_guard lock(mutex_);
    if (!text_) text_ = std::move(text);
  }
  void replace(std::string text) {
    std::lock_guard lock(mutex_);
    text_ = std::move(text);
  }
  std::optional<std::string> take() {
    std::lock_guard lock(mutex_);
    std::optional<std::string> taken = std::move(text_);
    text_.reset();
    return taken;
  }

 private:
  std::mutex mutex_;
  std::optional<std::string> text_;
};

using SharedErrorSlot = std::shared_ptr<ErrorSlot>;

}  // namespace vantrel::ssh
