/*
 * Turns answer bodies into typed records, maps those to RemoteProject and writes the projects as
 * JSON. The list readers outside tree_route collect what the streaming readers hand over, while
 * tree_route and the user readers parse a document first and pull members out through
 * RecordReader. Both routes give nullopt rather than a partial list. The mappings replace absent
 * optional texts with defaults, so the two JSON writers deal with plain strings only.
 */
#include "providers/records.hpp"

#include "providers/listing_reader.hpp"
#include "util/json_reader.hpp"

namespace vantrel::providers {
namespace {

using json = JsonValue;

// Reads the named members of one record object; any failure marks the whole record failed.
class RecordReader {
 public:
  // Holds a reference, so the object must outlive the reader. A value that is no object starts out
  // failed, and member() then returns before looking into it.
  explicit RecordReader(const json& object) : object_(object), ok_(object.is_object()) {}

  bool ok() const { return ok_; }

  // An absent key, a null and a value of another type all fail the record. The empty string
  // returned then is a filler, so callers must test ok() before using it.
  std::string text(const char* key) {
    const json* value = member(key);
    if (value == nullptr || !value->is_string()) {
      ok_ = false;
      return {};
    }
    return value->get<std::string>();
  }

  // Absent and null both mean none and leave the record good; a number or a container fails it. As
  // nullopt comes back either way, only ok() tells the two apart.
  std::optional<std::string> optional_text(const char* key) {
    const json* value = member(key);
    if (value == nullptr || value->is_null()) return std::nullopt;
    if (!value->is_string()) {
      ok_ = false;
      return std::nullopt;
    }
    return value->get<std::string>();
  }

  // Takes 0 up to the largest uint64_t: 42 comes back as it is, while -1, 4.5, the text "42" and
  // null fail the record.
  uint64_t id(const char* key) {
    const json* value = member(key);
    if (value == nullptr) {
      ok_ = false;
      return 0;
    }
    if (value->is_number_unsigned()) return value->get<uint64_t>();
    // "-0" reads as a signed zero; any other signed value is negative.
    if (value->is_number_integer() && value->get<int64_t>() == 0) return 0;
    ok_ = false;
    return 0;
  }

  // The member, or nullptr when absent; a key given twice fails the record.
  const json* member(const char* key) {
    // A failure sticks: later lookups end here, which lets callers read field after field without
    // a test in between.
    if (!ok_) return nullptr;
    if (has_duplicate_key(object_, key)) {
      ok_ = false;
      return nullptr;
    }
    return first_member(object_, key);
  }

 private:
  const json& object_;
  bool ok_;
};

// One ok() at the end decides for all nine fields. An empty object, for instance, fails at id, the
// remaining reads return fillers, and the half-filled repo is dropped.
std::optional<GitHubRepo> github_repo(const json& object) {
  RecordReader r(object);
  GitHubRepo repo;
  repo.id = r.id("id");
  repo.name = r.text("name");
  repo.full_name = r.text("full_name");
  repo.description = r.optional_text("description");
  repo.ssh_url = r.text("ssh_url");
  repo.clone_url = r.text("clone_url");
  repo.html_url = r.text("html_url");
  repo.default_branch = r.optional_text("default_branch");
  repo.updated_at = r.optional_text("updated_at");
  if (!r.ok()) return std::nullopt;
  return repo;
}

// Which texts are required must agree with the streaming reader's field table, where a plain or
// optional string member decides it; otherwise the two routes would accept different answers.
std::optional<GitLabProject> gitlab_project(const json& object) {
  RecordReader r(object);
  GitLabProject project;
  project.id = r.id("id");
  project.name = r.text("name");
  project.path_with_namespace = r.text("path_with_namespace");
  project.description = r.optional_text("description");
  project.ssh_url_to_repo = r.text("ssh_url_to_repo");
  project.http_url_to_repo = r.text("http_url_to_repo");
  project.web_url = r.text("web_url");
  project.default_branch = r.optional_text("default_branch");
  project.last_activity_at = r.optional_text("last_activity_at");
  if (!r.ok()) return std::nullopt;
  return project;
}

// An empty array gives an empty vector, which is a success and not the same as nullopt. One
// element that does not read discards the records before it.
template <class Record, class ReadOne>
std::optional<std::vector<Record>> read_list(const json& value, ReadOne read_one) {
  if (!value.is_array()) return std::nullopt;
  std::vector<Record> records;
  records.reserve(value.size());
  for (const auto& element : value) {
    auto record = read_one(element);
    if (!record) return std::nullopt;
    records.push_back(std::move(*record));
  }
  return records;
}

}  // namespace

// Records are appended as they are completed, so a fault late in the body leaves earlier ones in
// the vector; returning nullopt drops them.
std::optional<std::vector<GitHubRepo>> read_github_repos(std::string_view body) {
  std::vector<GitHubRepo> repos;
  if (!read_github_repo_list(body, [&](GitHubRepo&& repo) { repos.push_back(std::move(repo)); })) {
    return std::nullopt;
  }
  return repos;
}

// An object with an empty items array gives an empty result, while one without items makes the
// reader return false, so a missing list does not pass for a search with no hits.
std::optional<SearchResult> read_search_result(std::string_view body) {
  SearchResult result;
  if (!read_github_search_items(body, [&](GitHubRepo&& repo) { result.items.push_back(std::move(repo)); })) {
    return std::nullopt;
  }
  return result;
}

std::optional<std::vector<GitLabProject>> read_gitlab_projects(std::string_view body) {
  std::vector<GitLabProject> projects;
  if (!read_gitlab_project_list(body, [&](GitLabProject&& project) { projects.push_back(std::move(project)); })) {
    return std::nullopt;
  }
  return projects;
}

namespace tree_route {

std::optional<std::vector<GitHubRepo>> read_github_repos(std::string_view body) {
  auto document = read_json(body);
  if (!document) return std::nullopt;
  return read_list<GitHubRepo>(*document, github_repo);
}

std::optional<SearchResult> read_search_result(std::string_view body) {
  auto document = read_json(body);
  if (!document || !document->is_object()) return std::nullopt;
  RecordReader r(*document);
  const json* items = r.member("items");
  // Covers items being absent and items given twice, since member() returns nullptr for both.
  if (items == nullptr) return std::nullopt;
  auto repos = read_list<GitHubRepo>(*items, github_repo);
  if (!repos) return std::nullopt;
  return SearchResult{std::move(*repos)};
}

std::optional<std::vector<GitLabProject>> read_gitlab_projects(std::string_view body) {
  auto document = read_json(body);
  if (!document) return std::nullopt;
  return read_list<GitLabProject>(*document, gitlab_project);
}

}  // namespace tree_route

// Only login is looked at, whatever else the object holds. A body that is an array, or whose login
// is null, gives nullopt.
std::optional<GitHubUser> read_github_user(std::string_view body) {
  auto document = read_json(body);
  if (!document) return std::nullopt;
  RecordReader r(*document);
  GitHubUser user{r.text("login")};
  if (!r.ok()) return std::nullopt;
  return user;
}

std::optional<GitLabUser> read_gitlab_user(std::string_view body) {
  auto document = read_json(body);
  if (!document) return std::nullopt;
  RecordReader r(*document);
  GitLabUser user{r.text("username")};
  if (!r.ok()) return std::nullopt;
  return user;
}

// The defaults replace absent values only: a null or missing default_branch becomes "main", but an
// empty text stays empty. The numeric id becomes decimal text, 42 giving "42".
RemoteProject remote_project_from_github(GitHubRepo repo) {
  return RemoteProject{
      .id = std::to_string(repo.id),
      .name = std::move(repo.name),
      .full_name = std::move(repo.full_name),
      .description = std::move(repo.description).value_or(""),
      .ssh_url = std::move(repo.ssh_url),
      .http_url = std::move(repo.clone_url),
      .web_url = std::move(repo.html_url),
      .default_branch = std::move(repo.default_branch).value_or("main"),
      .last_activity = std::move(repo.updated_at).value_or(""),
      .provider_type = "github",
  };
}

// Gives the same shape and defaults as the GitHub mapping. The provider_type written here is the
// string list_provider_projects compares against, so the two must stay alike.
RemoteProject remote_project_from_gitlab(GitLabProject project) {
  return RemoteProject{
      .id = std::to_string(project.id),
      .name = std::move(project.name),
      .full_name = std::move(project.path_with_namespace),
      .description = std::move(project.description).value_or(""),
      .ssh_url = std::move(project.ssh_url_to_repo),
      .http_url = std::move(project.http_url_to_repo),
      .web_url = std::move(project.web_url),
      .default_branch = std::move(project.default_branch).value_or("main"),
      .last_activity = std::move(project.last_activity_at).value_or(""),
      .provider_type = "gitlab",
  };
}

// The input is const, so each project is copied into the mapping's parameter and the caller's
// records keep their texts. The order is kept.
std::vector<RemoteProject> remote_projects_from_gitlab(const std::vector<GitLabProject>& projects) {
  std::vector<RemoteProject> out;
  out.reserve(projects.size());
  for (const auto& p : projects) out.push_back(remote_project_from_gitlab(p));
  return out;
}

// Anything out held before is replaced. An ordered_json keeps its keys in insertion order, so
// these assignments fix the output order; write_json repeats it and has to change along with them.
void to_json(nlohmann::ordered_json& out, const RemoteProject& p) {
  out = nlohmann::ordered_json::object();
  out["id"] = p.id;
  out["name"] = p.name;
  out["full_name"] = p.full_name;
  out["description"] = p.description;
  out["ssh_url"] = p.ssh_url;
  out["http_url"] = p.http_url;
  out["web_url"] = p.web_url;
  out["default_branch"] = p.default_branch;
  out["last_activity"] = p.last_activity;
  out["provider_type"] = p.provider_type;
}

void write_json(JsonWriter& out, const std::vector<RemoteProject>& projects) {
  // About the texts' size and the keys around them: the answer's text grows once.
  size_t bytes = 2;
  // The ten keys are 88 characters; with quotes, colons, commas and braces a project takes about
  // 150 bytes besides its texts, so 160 leaves a little room for escapes. An empty list expects
  // just its two brackets.
  for (const auto& p : projects) {
    bytes += 160 + p.id.size() + p.name.size() + p.full_name.size() + p.description.size() +
             p.ssh_url.size() + p.http_url.size() + p.web_url.size() + p.default_branch.size() +
             p.last_activity.size() + p.provider_type.size();
  }
  out.expect(bytes);
  out.begin_array();
  for (const auto& p : projects) {
    out.begin_object();
    out.member("id", p.id);
    out.member("name", p.name);
    out.member("full_name", p.full_name);
    out.member("description", p.description);
    out.member("ssh_url", p.ssh_url);
    out.member("http_url", p.http_url);
    out.member("web_url", p.web_url);
    out.member("default_branch", p.default_branch);
    out.member("last_activity", p.last_activity);
    out.member("provider_type", p.provider_type);
    out.end_object();
  }
  out.end_array();
}

}  // namespace vantrel::providers
