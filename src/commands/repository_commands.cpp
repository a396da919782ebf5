// open_repository, clone_repository, close_repository, get_current_repo_path, get_repo_status.
#include "commands/handlers.hpp"
#include "commands/repository_transition.hpp"
#include "util/log.hpp"

namespace vantrel::commands {

void close_repository(const CallPtr& call) {
  answer(*call, close_current_repository(call->state()));
}

void get_current_repo_path(const CallPtr& call) {
  answer(*call, call->state().repo_path_if_any());
}

}  // namespace vantrel::commands
