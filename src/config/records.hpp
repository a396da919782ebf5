#pragma once
// The persisted configuration: the whole record, the hosting providers and the deployment
// targets it lists. Tokens and passwords are carried in memory (read back from the credential
// store) but never written to config.json.
//
// The result form (compact JSON, with secrets) is given by the to_json functions below, for
// nlohmann::ordered_json so that members keep their declaration order:
//   nlohmann::ordered_json j = config;
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace vantrel::config {

inline constexpr std::uint16_t kDefaultDeployPort = 22;
inline constexpr const char* kDefaultAuthType = "key";
inline constexpr const char* kSystemTheme = "system";

struct GitProvider {
  std::string id;
  std::string name;
  std::string provider_type;  // "github" or "gitlab"; other texts are kept as they are
  std::string url;
  std::string token;  // from the credential store; never in config.json
  std::string ssh_key_name;
  std::optional<std::uint16_t> ssh_port;
  std::optional<std::string> ssh_key_type;  // accepted when read, never written
};

struct DeployTarget {
  std::string id;
  std::string name;
  std::string host;
  std::string user;
  std::string remote_path;
  std::string ssh_key_name;
  std::uint16_t port = kDefaultDeployPort;
  std::string auth_type = kDefaultAuthType;  // "password" selects password authentication
  std::optional<std::string> password;       // from the credential store; never in config.json
};

// A default-constructed AppConfig is the default configuration: empty lists and map, no
// default_clone_dir and an empty theme (a file without a theme member reads as "system").
struct AppConfig {
  std::vector<GitProvider> providers;
  std::optional<std::string> default_clone_dir;
  std::vector<std::string> recent_repos;
  std::string theme;
  std::vector<DeployTarget> deploy_targets;
  std::map<std::string, std::string> repo_deploy_targets;  // repository path -> target id
  std::vector<std::string> pinned_repos;
};

// Field-by-field copies, handed to the provider and deployment services.
GitProvider clone_git_provider(const GitProvider& provider);
DeployTarget clone_deploy_target(const DeployTarget& target);

// The result form: every field in declaration order, secrets included, null for an empty
// optional; ssh_key_type is never written.
void to_json(nlohmann::ordered_json& out, const GitProvider& provider);
void to_json(nlohmann::ordered_json& out, const DeployTarget& target);
void to_json(nlohmann::ordered_json& out, const AppConfig& config);

}  // namespace vantrel::config
