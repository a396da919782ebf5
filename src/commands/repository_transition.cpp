#include "commands/repository_transition.hpp"

#include "commands/recent_list.hpp"
#include "util/log.hpp"

namespace vantrel::commands {

namespace {

Status make_current(const Services& services, const std::string& path, TransitionKind kind,
                    std::optional<PreparedRepository> prepared) {
  AppState& state = services.state;
  std::lock_guard transition(state.transition_mutex());
  auto cache = prepared ? prepared->cache : std::make_shared<RepositoryCache>(path);
  if (auto ok = state.set_repo_path(path, cache); !ok) return ok;
  (void)put_first_in_recent_list(services.secrets, path);
  state.stop_watcher();
  auto watcher = prepared ? std::move(prepared->watcher) : state.watcher_starter()(path, services.app);
  if (!watcher) {
    if (kind == TransitionKind::open) {
      log::commands().warn("Could not start file watcher: {}", watcher.error());
    }
    return {};
  }
  if (!prepared) (*watcher)->track_changes(cache->changes());
  if (auto refused = state.store_watcher(std::move(*watcher)); refused) {
    refused.reset();  // the new watcher stops here
    if (kind == TransitionKind::open) return fail(kLockError);
  }
  return {};
}

}  // namespace

Status make_current_repository(const Services& services, const std::string& path,
                               TransitionKind kind) {
  return make_current(services, path, kind, std::nullopt);
}

Status make_current_repository(const Services& services, const std::string& path,
                               TransitionKind kind, PreparedRepository prepared) {
  return make_current(services, path, kind, std::move(prepared));
}

Status close_current_repository(AppState& state) {
  std::lock_guard transition(state.transition_mutex());
  state.stop_watcher();
  return state.clear_repo_path();
}

}  // namespace vantrel::commands
