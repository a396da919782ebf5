#include "commands/responder.hpp"

#include "commands/runtime.hpp"

namespace vantrel::commands {

Responder::~Responder() {
  if (!answered()) answer({false, join_error_cancelled(task_id_)});
}

bool Responder::answer(CommandReply reply) {
  if (answered_.exchange(true)) return false;
  if (reply_) {
    try {
      reply_(std::move(reply));
    } catch (...) {
      // The shell's answer channel failed; there is no one left to tell.
    }
  }
  return true;
}

}  // namespace vantrel::commands
