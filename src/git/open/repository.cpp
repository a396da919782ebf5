#include "git/open/repository.hpp"

#include <sys/stat.h>

#include <climits>
#include <filesystem>
#include <optional>
#include <system_error>

#include "git/store/index_file.hpp"
#include "git/lg2/handles.hpp"
#include "git/lg2/library.hpp"
#include "git/status/ignore_sources.hpp"
#include "git/status/staged_only.hpp"
#include "util/git_error_text.hpp"
#include "util/log.hpp"

namespace vantrel::git {
namespace {

bool holds_nul(const std::string& text) { return text.find('\0') != std::string::npos; }

std::string nul_byte_text() { return format_git_error(kNulByteMessage, 0, -1); }

// Sets core.longpaths = true in the repository's own configuration unless it already says so
// there. Every failure is passed over: the setting never stops an opening.
void ensure_long_paths(git_repository* repo) {
  lg2::Config config;
  if (git_repository_config(lg2::out(config), repo) < 0) {
    git_error_clear();
    return;
  }
  lg2::Config local;
  if (git_config_open_level(lg2::out(local), config.get(), GIT_CONFIG_LEVEL_LOCAL) == 0) {
    int value = 0;
    if (git_config_get_bool(&value, local.get(), "core.longpaths") == 0 && value != 0) return;
  }
  git_error_clear();
  if (git_config_set_bool(config.get(), "core.longpaths", 1) < 0) git_error_clear();
}

// True when the index holds conflict entries; an unreadable index counts as "maybe", so the
// reset is not risked.
bool index_may_hold_conflicts(git_repository* repo) {
  lg2::Index index;
  if (git_repository_index(lg2::out(index), repo) < 0) return true;
  return git_index_has_conflicts(index.get()) != 0;
}

// True when the index holds exactly HEAD's tree: a reset would only rewrite the whole index
// (and drop what git keeps in it to speed up its own status).
bool nothing_staged(git_repository* repo, git_object* commit) {
  const git_oid* tree_id = git_commit_tree_id(reinterpret_cast<git_commit*>(commit));
  if (tree_id != nullptr &&
      index_records_tree(std::filesystem::path(git_repository_path(repo)) / "index", *tree_id)) {
    return true;
  }
  lg2::Tree tree;
  if (git_commit_tree(lg2::out(tree), reinterpret_cast<git_commit*>(commit)) < 0) return false;
  git_diff_options options;
  git_diff_options_init(&options, GIT_DIFF_OPTIONS_VERSION);
  lg2::Diff diff;
  if (git_diff_tree_to_index(lg2::out(diff), repo, tree.get(), nullptr, &options) < 0) return false;
  return git_diff_num_deltas(diff.get()) == 0;
}

// Why the opening's reset must be left out, or nothing when it is safe: it would drop
// MERGE_HEAD and the conflict entries while a merge, rebase, cherry-pick or similar is under
// way (the next commit would then record a merge with one parent), and it would lose staged
// content that neither HEAD nor the working file holds.
std::optional<std::string> reason_to_keep_index(git_repository* repo, git_commit* head) {
  if (git_repository_state(repo) != GIT_REPOSITORY_STATE_NONE) {
    return "a merge or similar operation is under way";
  }
  if (index_may_hold_conflicts(repo)) return "the index holds conflicts";
  lg2::Tree tree;
  if (git_commit_tree(lg2::out(tree), head) < 0) return "HEAD's tree cannot be read";
  auto only = staged_only_paths(repo, tree.get());
  if (!only) return "the staged changes cannot be compared: " + only.error();
  if (only->empty()) return std::nullopt;
  std::string names;
  for (const auto& path : *only) names += (names.empty() ? "" : ", ") + path;
  return "the staged content of " + std::to_string(only->size()) +
         " file(s) exists nowhere else: " + names;
}

// The mixed reset of the opening: staged changes become unstaged, files and HEAD stay.
void unstage_all_if_safe(git_repository* repo) {
  lg2::Reference head;
  if (git_repository_head(lg2::out(head), repo) < 0) return;
  lg2::Object commit;
  if (git_reference_peel(lg2::out(commit), head.get(), GIT_OBJECT_COMMIT) < 0) return;
  if (nothing_staged(repo, commit.get())) return;
  // The comparison below reads the working files, and with them the ignore files: one libgit2
  // could never finish reading leaves the index as it is (the status that follows names it).
  if (Status readable = check_ignore_sources(repo); !readable) {
    log::repo().info("Open: staged changes kept as they are, because {}", readable.error());
    return;
  }
  if (auto reason = reason_to_keep_index(repo, reinterpret_cast<git_commit*>(commit.get()))) {
    git_error_clear();
    log::repo().info("Open: staged changes kept as they are, because {}", *reason);
    return;
  }
  git_reset(repo, commit.get(), GIT_RESET_MIXED, nullptr);
}

// `path` itself when it exists, else the nearest of its parents that does; nothing when none
// does. Linear in the path's length, however many names it has: a path longer than the system
// takes is cut back to that length at once (nothing longer can be looked at), and each step
// drops the last name in place.
std::optional<std::filesystem::path> nearest_existing(std::string path) {
  if (path.size() >= PATH_MAX) {
    path.resize(PATH_MAX - 1);
    path.resize(path.find_last_of('/') == std::string::npos ? 0 : path.find_last_of('/'));
  }
  while (!path.empty()) {
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0) return std::filesystem::path(path);
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos || path == "/") return std::nullopt;
    path.resize(slash == 0 ? 1 : slash);
  }
  return std::nullopt;
}

// The Git folder (a working tree's `.git`, or a bare repository) that `path` lies inside, if
// any. A repository made in there would list that folder's own files (objects, references) as
// untracked, where a discard would delete them.
std::optional<std::filesystem::path> enclosing_git_folder(const std::string& path) {
  namespace fs = std::filesystem;
  std::error_code error;
  const fs::path absolute = fs::absolute(path, error);
  if (error) return std::nullopt;
  // The folders still to be made do not exist yet: look from the nearest one that does.
  const std::optional<fs::path> existing = nearest_existing(absolute.native());
  if (!existing) return std::nullopt;
  const fs::path real = fs::canonical(*existing, error);
  if (error) return std::nullopt;
  lg2::Buf found;
  if (git_repository_discover(found.get(), real.c_str(), 0, nullptr) < 0) {
    git_error_clear();
    return std::nullopt;
  }
  const fs::path git_folder = fs::canonical(fs::path(found.get()->ptr), error);
  if (error) return std::nullopt;
  const fs::path inside = real.lexically_relative(git_folder);
  if (inside.empty() || *inside.begin() == "..") return std::nullopt;
  return git_folder;
}

}  // namespace

Result<lg2::Repository> open_repo(const std::string& path) {
  lg2::ensure_initialized();
  if (holds_nul(path)) return fail("Failed to open repository: " + nul_byte_text());
  lg2::Repository repo;
  if (int code = git_repository_open(lg2::out(repo), path.c_str()); code < 0) {
    return fail("Failed to open repository: " + git_error_text(code));
  }
  ensure_long_paths(repo.get());
  return repo;
}

Result<lg2::Repository> open_or_init_repo(const std::string& path) {
  lg2::ensure_initialized();
  if (holds_nul(path)) return fail("Failed to initialize repository: " + nul_byte_text());
  lg2::Repository repo;
  if (git_repository_open(lg2::out(repo), path.c_str()) < 0) {
    git_error_clear();
    if (auto git_folder = enclosing_git_folder(path)) {
      return fail("Failed to initialize repository: '" + path + "' is inside the Git folder '" +
                  git_folder->string() + "'; choose a folder outside it");
    }
    git_repository_init_options options;
    git_repository_init_options_init(&options, GIT_REPOSITORY_INIT_OPTIONS_VERSION);
    options.flags = GIT_REPOSITORY_INIT_MKDIR | GIT_REPOSITORY_INIT_MKPATH |
                    GIT_REPOSITORY_INIT_EXTERNAL_TEMPLATE;
    options.mode = 0;
    if (int code = git_repository_init_ext(lg2::out(repo), path.c_str(), &options); code < 0) {
      return fail("Failed to initialize repository: " + git_error_text(code));
    }
  }
  ensure_long_paths(repo.get());
  return finish_opening(std::move(repo));
}

lg2::Repository finish_opening(lg2::Repository repo) {
  unstage_all_if_safe(repo.get());
  git_error_clear();
  return repo;
}

}  // namespace vantrel::git
