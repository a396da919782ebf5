/*
 * Builds the JSON of the configuration by hand, one function per kind of record, and config_json
 * puts the pieces together into the whole document. Both forms come from the same functions: the
 * to_json overloads ask for the secrets, config_file_text asks for them to be left out, so a
 * member added to a builder shows up in both. Members are written in the order they are assigned,
 * because ordered_json keeps insertion order.
 */
#include "config/json_forms.hpp"

#include <nlohmann/json.hpp>

namespace vantrel::config {
namespace {

using nlohmann::ordered_json;

// Which secrets a form carries: the result form has them, the file form never does.
enum class Secrets { included, left_out };

// An empty optional becomes an explicit null, so its member is still written: no port gives
// `null`, port 22 gives `22`.
template <class T>
ordered_json optional_value(const std::optional<T>& value) {
  return value ? ordered_json(*value) : ordered_json(nullptr);
}

ordered_json provider_json(const GitProvider& provider, Secrets secrets) {
  ordered_json out = ordered_json::object();
  out["id"] = provider.id;
  out["name"] = provider.name;
  out["provider_type"] = provider.provider_type;
  out["url"] = provider.url;
  // When secrets are left out the member itself is missing, not null or empty.
  if (secrets == Secrets::included) out["token"] = provider.token;
  out["ssh_key_name"] = provider.ssh_key_name;
  out["ssh_port"] = optional_value(provider.ssh_port);
  return out;
}

ordered_json target_json(const DeployTarget& target, Secrets secrets) {
  ordered_json out = ordered_json::object();
  out["id"] = target.id;
  out["name"] = target.name;
  out["host"] = target.host;
  out["user"] = target.user;
  out["remote_path"] = target.remote_path;
  out["ssh_key_name"] = target.ssh_key_name;
  out["port"] = target.port;
  out["auth_type"] = target.auth_type;
  if (secrets == Secrets::included) out["password"] = optional_value(target.password);
  return out;
}

ordered_json config_json(const AppConfig& config, Secrets secrets) {
  // Starting from array() makes an empty list come out as `[]`; a default-constructed value would
  // come out as `null`.
  ordered_json providers = ordered_json::array();
  for (const GitProvider& provider : config.providers) {
    providers.push_back(provider_json(provider, secrets));
  }
  ordered_json targets = ordered_json::array();
  for (const DeployTarget& target : config.deploy_targets) {
    targets.push_back(target_json(target, secrets));
  }
  ordered_json links = ordered_json::object();
  for (const auto& [path, target_id] : config.repo_deploy_targets) links[path] = target_id;

  ordered_json out = ordered_json::object();
  out["providers"] = std::move(providers);
  out["default_clone_dir"] = optional_value(config.default_clone_dir);
  out["recent_repos"] = config.recent_repos;
  out["theme"] = config.theme;
  out["deploy_targets"] = std::move(targets);
  out["repo_deploy_targets"] = std::move(links);
  out["pinned_repos"] = config.pinned_repos;
  return out;
}

}  // namespace

void to_json(ordered_json& out, const GitProvider& provider) {
  out = provider_json(provider, Secrets::included);
}

void to_json(ordered_json& out, const DeployTarget& target) {
  out = target_json(target, Secrets::included);
}

void to_json(ordered_json& out, const AppConfig& config) {
  out = config_json(config, Secrets::included);
}

Result<std::string> config_file_text(const AppConfig& config) {
  try {
    // The replace handler turns bytes that are not valid UTF-8 into U+FFFD, where the default
    // handler would throw and the configuration could not be written.
    return config_json(config, Secrets::left_out)
        .dump(2, ' ', false, ordered_json::error_handler_t::replace);
  } catch (const std::exception& error) {
    return fail(error.what());
  }
}

}  // namespace vantrel::config
