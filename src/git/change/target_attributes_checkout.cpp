#include "git/change/target_attributes_checkout.hpp"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

#include "git/change/checkout_in_the_way.hpp"
#include "git/change/unsafe_entries.hpp"
#include "git/lg2/handles.hpp"
#include "git/working_files.hpp"
#include "util/git_error_text.hpp"

namespace vantrel::git {

namespace {

namespace fs = std::filesystem;

bool names_attributes_file(const std::string& path) {
  const auto slash = path.rfind('/');
  return (slash == std::string::npos ? path : path.substr(slash + 1)) == ".gitattributes";
}

// The tree the working files show before the checkout: the baseline given, else HEAD's (null
// before the first commit).
Result<lg2::Tree> tree_shown(git_repository* repo, const git_checkout_options& options) {
  lg2::Tree tree;
  if (options.baseline != nullptr) {
    if (int code = git_tree_dup(lg2::out(tree), options.baseline); code < 0) {
      return fail(git_error_text(code));
    }
    return tree;
  }
  lg2::Object head;
  if (git_revparse_single(lg2::out(head), repo, "HEAD^{tree}") != 0) {
    git_error_clear();
    return tree;
  }
  tree.reset(reinterpret_cast<git_tree*>(head.release()));
  return tree;
}

// The blob `target` holds at `path` as a file (not a link or a submodule), or null.
lg2::Blob file_blob(git_repository* repo, git_tree* target, const std::string& path) {
  lg2::TreeEntry entry;
  lg2::Blob blob;
  if (git_tree_entry_bypath(lg2::out(entry), target, path.c_str()) != 0) {
    git_error_clear();
    return blob;
  }
  const git_filemode_t mode = git_tree_entry_filemode(entry.get());
  if (mode != GIT_FILEMODE_BLOB && mode != GIT_FILEMODE_BLOB_EXECUTABLE) return blob;
  if (git_blob_lookup(lg2::out(blob), repo, git_tree_entry_id(entry.get())) != 0) {
    git_error_clear();
  }
  return blob;
}

// Whether the regular file at `file` holds exactly `bytes` (anything else is left alone).
bool holds_other_bytes(const fs::path& file, const git_buf& bytes) {
  std::error_code error;
  if (!fs::is_regular_file(fs::symlink_status(file, error))) return false;
  const auto size = fs::file_size(file, error);
  if (error) return false;
  if (size != bytes.size) return true;
  std::ifstream in(file, std::ios::binary);
  std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return content.size() != bytes.size || content.compare(0, bytes.size, bytes.ptr, bytes.size) != 0;
}

// The files among `written` whose working bytes differ from what the attributes now in place
// make of `target`'s blob.
Result<std::vector<std::string>> written_by_other_rules(git_repository* repo, git_tree* target,
                                                        const std::vector<std::string>& written) {
  auto workdir = working_folder(repo);
  if (!workdir) return fail(workdir.error());
  git_blob_filter_options filter;
  git_blob_filter_options_init(&filter, GIT_BLOB_FILTER_OPTIONS_VERSION);
  filter.flags = 0;  // as a checkout filters: a binary-looking file too where a rule says text
  std::vector<std::string> differ;
  for (const auto& path : written) {
    lg2::Blob blob = file_blob(repo, target, path);
    if (!blob) continue;
    git_buf bytes = GIT_BUF_INIT;
    if (int code = git_blob_filter(&bytes, blob.get(), path.c_str(), &filter); code < 0) {
      git_buf_dispose(&bytes);
      return fail(git_error_text(code));
    }
    if (holds_other_bytes(*workdir / path, bytes)) differ.push_back(path);
    git_buf_dispose(&bytes);
  }
  return differ;
}

// Takes the regular files `paths` away (only those: this checkout wrote them) and has libgit2
// write them again from `commit`, whose tree the index now shows.
Status write_again(git_repository* repo, git_commit* commit, git_tree* target,
                   const std::vector<std::string>& paths, git_checkout_options options) {
  auto workdir = working_folder(repo);
  if (!workdir) return fail(workdir.error());
  for (const auto& path : paths) {
    std::error_code error;
    if (!fs::remove(*workdir / path, error) || error) {
      return fail("could not write '" + path + "' again: " + error.message());
    }
  }
  std::vector<char*> specs;
  options.checkout_strategy |= GIT_CHECKOUT_RECREATE_MISSING;
  options.baseline = target;
  options.paths = {nullptr, 0};
  limit_checkout_to(options, paths, specs);
  return checkout_naming_files_in_the_way(repo, commit, options);
}

}  // namespace

Status checkout_by_target_attributes(git_repository* repo, git_commit* commit,
                                     const git_checkout_options& options) {
  lg2::Tree target;
  if (int code = git_commit_tree(lg2::out(target), commit); code < 0) {
    return fail(git_error_text(code));
  }
  auto shown = tree_shown(repo, options);
  if (!shown) return fail(shown.error());
  auto changed = paths_changed_between(repo, shown->get(), target.get());
  if (!changed) return fail(changed.error());
  if (Status checked_out = checkout_naming_files_in_the_way(repo, commit, options); !checked_out) {
    return checked_out;
  }
  const bool rules_changed =
      std::any_of(changed->begin(), changed->end(), names_attributes_file);
  if (!rules_changed) return {};
  // libgit2 keeps the rules it read for the repository's life: they are read anew.
  git_attr_cache_flush(repo);
  auto differ = written_by_other_rules(repo, target.get(), *changed);
  if (!differ) return fail(differ.error());
  if (differ->empty()) return {};
  Status again = write_again(repo, commit, target.get(), *differ, options);
  git_attr_cache_flush(repo);
  return again;
}

}  // namespace vantrel::git
