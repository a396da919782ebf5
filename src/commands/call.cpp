/*
 * Turns an exception that escapes a step into a rejection of its call, so the caller gets an
 * answer.
 */
#include "commands/call.hpp"

namespace vantrel::commands {

void run_guarded(const CallPtr& call, const std::function<void()>& step) {
  try {
    step();
  } catch (...) {
    call->responder->reject(join_error_from_current_exception(call->task_id));
  }
}

}  // namespace vantrel::commands
