// The configuration commands: they load config.json afresh, change it and save it whole.
// Their arguments and answers may carry tokens and passwords: nothing here logs them.
#include "commands/handlers.hpp"
#include "config/record_reader.hpp"
#include "config/store.hpp"

namespace vantrel::commands {

namespace {

config::CredentialStore& secrets(const CallPtr& call) { return call->services.secrets; }

}  // namespace

void get_config(const CallPtr& call) {
  resolve_json(*call, config::get_config(secrets(call)));
}

void save_provider(const CallPtr& call) {
  auto provider = call->args.record<config::GitProvider>(
      "provider", [](const JsonValue& v) { return config::read_git_provider(v); });
  if (!provider) return reject(*call, provider.error());
  answer(*call, config::save_provider(secrets(call), *provider));
}

void remove_provider(const CallPtr& call) {
  auto id = call->args.text("providerId");
  if (!id) return reject(*call, id.error());
  answer(*call, config::remove_provider(secrets(call), *id));
}

void get_recent_repos(const CallPtr& call) { resolve_json(*call, config::get_recent_repos(secrets(call))); }

void get_pinned_repos(const CallPtr& call) { resolve_json(*call, config::get_pinned_repos(secrets(call))); }

void remove_recent_repo(const CallPtr& call) {
  auto path = call->args.text("path");
  if (!path) return reject(*call, path.error());
  answer(*call, config::remove_recent_repo(secrets(call), *path));
}

void pin_repo(const CallPtr& call) {
  auto path = call->args.text("path");
  if (!path) return reject(*call, path.error());
  answer(*call, config::pin_repo(secrets(call), *path));
}

void unpin_repo(const CallPtr& call) {
  auto path = call->args.text("path");
  if (!path) return reject(*call, path.error());
  answer(*call, config::unpin_repo(secrets(call), *path));
}

void get_theme(const CallPtr& call) { resolve_json(*call, config::get_theme(secrets(call))); }

void set_theme(const CallPtr& call) {
  auto theme = call->args.text("theme");
  if (!theme) return reject(*call, theme.error());
  answer(*call, config::set_theme(secrets(call), *theme));
}

void save_deploy_target(const CallPtr& call) {
  auto target = call->args.record<config::DeployTarget>(
      "target", [](const JsonValue& v) { return config::read_deploy_target(v); });
  if (!target) return reject(*call, target.error());
  answer(*call, config::save_deploy_target(secrets(call), *target));
}

void remove_deploy_target(const CallPtr& call) {
  auto id = call->args.text("targetId");
  if (!id) return reject(*call, id.error());
  answer(*call, config::remove_deploy_target(secrets(call), *id));
}

void get_repo_deploy_target(const CallPtr& call) {
  auto path = call->args.text("repoPath");
  if (!path) return reject(*call, path.error());
  resolve_json(*call, result_json(config::get_repo_deploy_target(secrets(call), *path)));
}

void set_repo_deploy_target(const CallPtr& call) {
  auto path = call->args.text("repoPath");
  if (!path) return reject(*call, path.error());
  auto id = call->args.text("targetId");
  if (!id) return reject(*call, id.error());
  answer(*call, config::set_repo_deploy_target(secrets(call), *path, *id));
}

}  // namespace vantrel::commands
