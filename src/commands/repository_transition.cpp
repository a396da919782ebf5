#include "commands/repository_transition.hpp"

#include "commands/recent_list.hpp"
#include "config/config_lock.hpp"
#include "util/log.hpp"

namespace vantrel::commands {

namespace {

// Stores the path and replaces the watcher under the transition lock. `stored`: the path was
// stored (the recent list follows then, whatever else failed).
Status switch_current(const Services& services, const std::string& path, TransitionKind kind,
                      std::optional<PreparedRepository> prepared, bool& stored) {
  AppState& state = services.state;
  std::lock_guard transition(state.transition_mutex());
  auto cache = prepared ? prepared->cache : std::make_shared<RepositoryCache>(path);
  if (auto ok = state.set_repo_path(path, cache); !ok) return ok;
  stored = true;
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

Status make_current(const Services& services, const std::string& path, TransitionKind kind,
                    std::optional<PreparedRepository> prepared) {
  bool stored = false;
  Status switched = switch_current(services, path, kind, std::move(prepared), stored);
  // Outside the transition lock, as long work: the configuration lock may keep it waiting,
  // and its failure is passed over, so it waits no longer than a read would.
  if (stored) {
    services.runtime.run_held_on_worker(
        [&] { (void)put_first_in_recent_list(services.secrets, path, config::kConfigReadWait); });
  }
  return switched;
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
