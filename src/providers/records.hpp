#pragma once
// The provider-neutral project record the page receives, the records read from the providers'
// REST answers, and the mapping between them.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "util/json_writer.hpp"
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

  bool operator==(const GitHubRepo&) const = default;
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

  bool operator==(const GitLabProject&) const = default;
};

struct SearchResult {
  std::vector<GitHubRepo> items;

  bool operator==(const SearchResult&) const = default;
};

struct GitHubUser {
  std::string login;
};

struct GitLabUser {
  std::string username;
};

// Readers of a whole answer body. Each fails (nullopt) unless the body is exactly one JSON value
// of the expected shape whose every record reads: a list is read whole or not at all. The
// lists are read straight from the text (listing_reader.hpp), the user records through a tree.
std::optional<std::vector<GitHubRepo>> read_github_repos(std::string_view body);
std::optional<SearchResult> read_search_result(std::string_view body);
std::optional<std::vector<GitLabProject>> read_gitlab_projects(std::string_view body);
std::optional<GitHubUser> read_github_user(std::string_view body);
std::optional<GitLabUser> read_gitlab_user(std::string_view body);

// The three lists read through a tree of the whole document, by the same rules: the reference
// the direct readers are held equal to. The tree costs several times the answer's size.
namespace tree_route {
std::optional<std::vector<GitHubRepo>> read_github_repos(std::string_view body);
std::optional<SearchResult> read_search_result(std::string_view body);
std::optional<std::vector<GitLabProject>> read_gitlab_projects(std::string_view body);
}  // namespace tree_route

// The mappings take their record by value: a record moved in gives up its texts.
RemoteProject remote_project_from_github(GitHubRepo repo);
RemoteProject remote_project_from_gitlab(GitLabProject project);
std::vector<RemoteProject> remote_projects_from_gitlab(const std::vector<GitLabProject>& projects);

// The ten keys in order, every value a string.
void to_json(nlohmann::ordered_json& out, const RemoteProject& project);
// A listing's answer, written straight to text: the same bytes as its tree's compact dump.
void write_json(JsonWriter& out, const std::vector<RemoteProject>& projects);

}  // namespace vantrel::providers
