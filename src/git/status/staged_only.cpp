#include "git/status/staged_only.hpp"

#include "git/lg2/handles.hpp"
#include "util/git_error_text.hpp"

namespace vantrel::git {

namespace {

// The index paths whose content differs from HEAD's (added, changed, retyped).
Result<std::vector<std::string>> staged_paths(git_repository* repo, git_tree* head_tree) {
  git_diff_options options;
  git_diff_options_init(&options, GIT_DIFF_OPTIONS_VERSION);
  lg2::Diff diff;
  if (int code = git_diff_tree_to_index(lg2::out(diff), repo, head_tree, nullptr, &options);
      code < 0) {
    return fail(git_error_text(code));
  }
  std::vector<std::string> paths;
  const size_t count = git_diff_num_deltas(diff.get());
  for (size_t i = 0; i < count; ++i) {
    const git_diff_delta* delta = git_diff_get_delta(diff.get(), i);
    if (delta->status == GIT_DELTA_DELETED || delta->new_file.path == nullptr) continue;
    paths.emplace_back(delta->new_file.path);
  }
  return paths;
}

}  // namespace

Result<std::vector<std::string>> staged_only_paths(git_repository* repo, git_tree* head_tree) {
  auto staged = staged_paths(repo, head_tree);
  if (!staged) return fail(staged.error());
  if (staged->empty()) return staged;

  // Of those, the ones whose working file differs from the staged copy (or is gone). Only the
  // staged paths are compared, so the working folder is not walked as a whole.
  std::vector<char*> specs;
  specs.reserve(staged->size());
  for (auto& path : *staged) specs.push_back(path.data());
  git_diff_options options;
  git_diff_options_init(&options, GIT_DIFF_OPTIONS_VERSION);
  options.flags |= GIT_DIFF_DISABLE_PATHSPEC_MATCH;
  options.pathspec = {specs.data(), specs.size()};
  lg2::Diff diff;
  if (int code = git_diff_index_to_workdir(lg2::out(diff), repo, nullptr, &options); code < 0) {
    return fail(git_error_text(code));
  }
  std::vector<std::string> only;
  const size_t count = git_diff_num_deltas(diff.get());
  for (size_t i = 0; i < count; ++i) {
    const git_diff_delta* delta = git_diff_get_delta(diff.get(), i);
    if (delta->status == GIT_DELTA_UNMODIFIED || delta->old_file.path == nullptr) continue;
    only.emplace_back(delta->old_file.path);
  }
  return only;
}

}  // namespace vantrel::git
