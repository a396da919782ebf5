// The configuration commands: they load config.json afresh, change it and save it whole.
// Their arguments and answers may carry tokens and passwords: nothing here logs them. A path
// argument that holds a NUL is refused before the file is touched: the page could never open
// what it names. So is a record whose key name or remote path holds one: it would name
// another file or folder wherever it is used.
#include "commands/handlers.hpp"
#include "config/record_checks.hpp"
#include "config/record_reader.hpp"
#include "config/store.hpp"
#include "deploy/deploy.hpp"
#include "util/path_join.hpp"

namespace vantrel::commands {

namespace {

// Runs a store operation with the call's credential store. Each may wait for the
// configuration lock, so it runs as long work: the commands that need a worker meanwhile get
// one.
template <class Operation, class... Values>
auto in_store(const CallPtr& call, Operation operation, const Values&... values) {
  return held_on_worker(*call, [&] { return operation(call->services.secrets, values...); });
}

}  // namespace

void get_config(const CallPtr& call) {
  resolve_json(*call, in_store(call, config::get_config));
}

void save_provider(const CallPtr& call) {
  auto provider = call->args.record<config::GitProvider>(
      "provider", [](const JsonValue& v) { return config::read_git_provider(v); });
  if (!provider) return reject(*call, provider.error());
  if (Status usable = config::check_git_provider(*provider); !usable) return reject(*call, usable.error());
  answer(*call, in_store(call, config::save_provider, *provider));
}

void remove_provider(const CallPtr& call) {
  auto id = call->args.text("providerId");
  if (!id) return reject(*call, id.error());
  answer(*call, in_store(call, config::remove_provider, *id));
}

void get_recent_repos(const CallPtr& call) { resolve_json(*call, in_store(call, config::get_recent_repos)); }

void get_pinned_repos(const CallPtr& call) { resolve_json(*call, in_store(call, config::get_pinned_repos)); }

void remove_recent_repo(const CallPtr& call) {
  auto path = call->args.text("path");
  if (!path) return reject(*call, path.error());
  if (Status usable = check_path_text(*path); !usable) return reject(*call, usable.error());
  answer(*call, in_store(call, config::remove_recent_repo, *path));
}

void pin_repo(const CallPtr& call) {
  auto path = call->args.text("path");
  if (!path) return reject(*call, path.error());
  if (Status usable = check_path_text(*path); !usable) return reject(*call, usable.error());
  answer(*call, in_store(call, config::pin_repo, *path));
}

void unpin_repo(const CallPtr& call) {
  auto path = call->args.text("path");
  if (!path) return reject(*call, path.error());
  if (Status usable = check_path_text(*path); !usable) return reject(*call, usable.error());
  answer(*call, in_store(call, config::unpin_repo, *path));
}

void get_theme(const CallPtr& call) { resolve_json(*call, in_store(call, config::get_theme)); }

void set_theme(const CallPtr& call) {
  auto theme = call->args.text("theme");
  if (!theme) return reject(*call, theme.error());
  answer(*call, in_store(call, config::set_theme, *theme));
}

void save_deploy_target(const CallPtr& call) {
  auto target = call->args.record<config::DeployTarget>(
      "target", [](const JsonValue& v) { return config::read_deploy_target(v); });
  if (!target) return reject(*call, target.error());
  if (Status usable = deploy::check_deploy_target(*target); !usable) return reject(*call, usable.error());
  answer(*call, in_store(call, config::save_deploy_target, *target));
}

void remove_deploy_target(const CallPtr& call) {
  auto id = call->args.text("targetId");
  if (!id) return reject(*call, id.error());
  answer(*call, in_store(call, config::remove_deploy_target, *id));
}

void get_repo_deploy_target(const CallPtr& call) {
  auto path = call->args.text("repoPath");
  if (!path) return reject(*call, path.error());
  if (Status usable = check_path_text(*path); !usable) return reject(*call, usable.error());
  resolve_json(*call, result_json(in_store(call, config::get_repo_deploy_target, *path)));
}

void set_repo_deploy_target(const CallPtr& call) {
  auto path = call->args.text("repoPath");
  if (!path) return reject(*call, path.error());
  auto id = call->args.text("targetId");
  if (!id) return reject(*call, id.error());
  if (Status usable = check_path_text(*path); !usable) return reject(*call, usable.error());
  answer(*call, in_store(call, config::set_repo_deploy_target, *path, *id));
}

}  // namespace vantrel::commands
