#include "commands/runtime.hpp"

#include <asio/post.hpp>
#include <nlohmann/json.hpp>

#include <exception>

namespace vantrel::commands {

Runtime::Runtime(std::size_t workers, std::size_t blocking_threads)
    : workers_(workers), blocking_(blocking_threads) {}

Runtime::~Runtime() { shutdown(); }

void Runtime::spawn(std::function<void()> work) { asio::post(workers_, std::move(work)); }

void Runtime::spawn_blocking(std::function<void()> work) {
  asio::post(blocking_, std::move(work));
}

void Runtime::shutdown() {
  if (stopped_) return;
  stopped_ = true;
  blocking_.stop();
  blocking_.join();
  workers_.stop();
  workers_.join();
}

std::string join_error_cancelled(std::uint64_t task_id) {
  return "Task join error: task " + std::to_string(task_id) + " was cancelled";
}

std::string join_error_panicked(std::uint64_t task_id, const std::string* message) {
  std::string text = "Task join error: task " + std::to_string(task_id) + " panicked";
  if (message != nullptr) {
    text += " with message " +
            nlohmann::json(*message).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  }
  return text;
}

std::string join_error_from_current_exception(std::uint64_t task_id) {
  try {
    throw;
  } catch (const std::exception& e) {
    const std::string message = e.what();
    return join_error_panicked(task_id, &message);
  } catch (...) {
    return join_error_panicked(task_id, nullptr);
  }
}

}  // namespace vantrel::commands
