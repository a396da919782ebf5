#pragma once
// The provider-neutral project record the page receives, the records read from the providers'
// REST answers, and the mapping between them.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "util/result.hpp"

namespace vantrel::providers {

struct RemoteProject {
  std::string id;
  std::string name;
  std::string full_name;
  std::string description;
  std::string ssh_url;
  std::string http_url;
  std::string web_url;
  std::string default_branch;
  std::string last_activity;
  std::string provider_type;

  bool operator==(const RemoteProject&) const = default;
};

struct GitHubRepo {
  uint64_t id = 0;
  std::string name;
  std::string full_name;
  std::optional<std::string> description;
  std::string ssh_url;
  std::string clone_url;
  std::string html_url;
  std::optional<std::string> default_branch;
  std::optional<std::string> updated_at;
};

struct GitLabProject {
  uint64_t id = 0;
  std::string name;
  std::string path_with_namespace;
  std::optional<std::string> description;
  std::string ssh_url_to_repo;
  std::string http_url_to_repo;
  std::string web_url;
  std::optional<std::string> default_branch;
  std::optional<std::string> last_activity_at;
};

struct SearchResult {
  std::vector<GitHubRepo> items;
};

struct GitHubUser {
  std::string login;
};

struct GitLabUser {
  std::string username;
};

// Readers of a whole answer body. Each fails (nullopt) unless the body is exactly one JSON value
// of the expected shape whose every record reads: a list is read whole or not at all.
std::optional<std::vector<GitHubRepo>> read_github_repos(std::string_view body);
std::optional<SearchResult> read_search_result(std::string_view body);
std::optional<std::vector<GitLabProject>> read_gitlab_projects(std::string_view body);
std::optional<GitHubUser> read_github_user(std::string_view body);
std::optional<GitLabUser> read_gitlab_user(std::string_view body);

RemoteProject remote_project_from_github(const GitHubRepo& repo);
std::vector<RemoteProject> remote_projects_from_gitlab(const std::vector<GitLabProject>& projects);

// The ten keys in order, every value a string.
void to_json(nlohmann::ordered_json& out, const RemoteProject& project);

}  // namespace vantrel::providers
